#pragma once
// The update manifest: the JSON document the update endpoint answers with. Reading happens in two steps
// because their failures weigh differently in the check: text that is not JSON at all ends the check,
// JSON that is not a valid manifest only rules out the endpoint that sent it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "update/check/date_time.hpp"

namespace orvane::update {

// A JSON text as received, plus what the value alone cannot show: whether an object had a member twice.
struct JsonDocument {
    nlohmann::json value;
    // "duplicate member `<name>`" for the first object member seen twice (at any depth), if any.
    std::optional<std::string> duplicate;
};

// Failure (ErrorKind::Parse, the JSON reader's text with the byte position) when `text` is not JSON,
// or nests deeper than 256 levels. Duplicate members are not a failure here; see JsonDocument.
Result<JsonDocument> parse_json_document(std::string_view text);

struct PlatformEntry {
    std::string url;  // absolute URL, as the URL parser writes it back
    std::string signature;
};

struct ReleaseManifest {
    SemVer version;  // "version" (or "name") without its leading "v" characters
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;        // top level; required without "platforms"
    std::optional<std::string> signature;  // top level; required without "platforms"
    nlohmann::json raw;                    // the whole manifest as received
};

// Interprets a document as a manifest. Failure: ErrorKind::Manifest with one of
//   "duplicate member `x`", "missing member `version`", "invalid type for `x`: expected ..., found ...",
//   "invalid value for `pub_date`: <date parser's error>", "invalid value for `url`: <URL parser's error>",
//   "the `url` field was not set on the updater response",
//   "the `signature` field was not set on the updater response", or the version parser's error.
// An optional member whose value is null counts as absent; members not listed are ignored.
Result<ReleaseManifest> read_manifest(const JsonDocument& document);

// Both steps at once (the fuzz target and tools use this).
Result<ReleaseManifest> read_manifest_text(std::string_view text);

}  // namespace orvane::update
