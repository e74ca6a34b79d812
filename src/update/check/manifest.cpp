/*
 * Reads the update manifest in two stages. The JSON library's SAX parser drives DocumentBuilder,
 * which builds the value tree and notes the first repeated member; read_manifest then checks types
 * and required members and converts them into a ReleaseManifest. Malformed text or too deep
 * nesting fails the first stage as a parse error, whereas a repeated member passes it and fails
 * the second as a manifest error.
 */
#include "update/check/manifest.hpp"

#include <vector>

#include "base/try.hpp"
#include "url/url.hpp"

namespace orvane::update {
namespace {

using json = nlohmann::json;

// Counts containers open at once: the 256th nested level is accepted, the 257th refused. Copying a
// JSON value recurses per level, so this also bounds the stack needed for the copy into `raw`.
constexpr std::size_t k_max_depth = 256;

// Builds the DOM like nlohmann's own SAX DOM parser, but also notices duplicate object members, which the
// value alone cannot show (the later member silently replaces the earlier one).
class DocumentBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit DocumentBuilder(JsonDocument& out)
        : m_out(out)
    {
    }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t& v) { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k)
    {
        json& object = *m_stack.back();
        // Runs before the member's value is placed, so a hit means an earlier member of this same
        // object: {"a":1,"a":2} is noted, {"a":{"b":1},"b":2} is not. Parsing goes on, so a later
        // syntax error still takes precedence.
        if (!m_out.duplicate && object.contains(k)) m_out.duplicate = "duplicate member `" + k + "`";
        m_key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex)
    {
        std::string text = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
        if (auto tag_end = text.find("] "); text.starts_with("[json.exception.") && tag_end != std::string::npos)
            text.erase(0, tag_end + 2);
        m_error = std::move(text);
        // Returning false makes sax_parse stop and return false; the caller then takes the text
        // from error().
        return false;
    }

    const std::optional<std::string>& error() const { return m_error; }

private:
    // Stores a value where the parser currently stands: as the root, at the end of the open array,
    // or under the last key of the open object. The returned pointer is to the stored value, which
    // open() needs in order to fill the container later.
    json* place(json&& v)
    {
        if (m_stack.empty()) {
            m_out.value = std::move(v);
            return &m_out.value;
        }
        json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // For a repeated key this finds the earlier member, and the assignment replaces its value.
        json& slot = parent[m_key];
        slot = std::move(v);
        return &slot;
    }

    bool put(json&& v)
    {
        place(std::move(v));
        return true;
    }

    bool open(json&& container)
    {
        // The library does not call parse_error when a handler method returns false, so the
        // message has to be set here.
        if (m_stack.size() >= k_max_depth) {
            m_error = "JSON nested deeper than " + std::to_string(k_max_depth) + " levels";
            return false;
        }
        m_stack.push_back(place(std::move(container)));
        return true;
    }

    bool close()
    {
        // Only the pointer goes; the finished container already sits in the tree.
        m_stack.pop_back();
        return true;
    }

    JsonDocument& m_out;
    // The open containers, outermost first, as pointers into m_out.value. They stay valid because
    // only the innermost one grows: an array cannot reallocate its elements while one of them is
    // still open.
    std::vector<json*> m_stack;
    // The key waiting for its value. A nested object may overwrite it, since the outer member was
    // already created when that object opened.
    std::string m_key;
    std::optional<std::string> m_error;
};

std::unexpected<Error> manifest_error(std::string message) { return fail(ErrorKind::Manifest, std::move(message)); }

std::unexpected<Error> wrong_type(std::string_view member, std::string_view expected, const json& found)
{
    return manifest_error("invalid type for `" + std::string(member) + "`: expected " + std::string(expected) +
                          ", found " + found.type_name());
}

// The member `name` of `object`, or nullptr when absent or (for optional members) null.
const json* member(const json& object, const char* name)
{
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Result<std::optional<std::string>> optional_string(const json& object, const char* name, std::string_view shown)
{
    const json* v = member(object, name);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return wrong_type(shown, "a string", *v);
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::string> absolute_url(const std::string& text, std::string_view shown)
{
    auto parsed = url::Url::parse(text);
    if (!parsed) return manifest_error("invalid value for `" + std::string(shown) + "`: " + parsed.error().message);
    // The parser's own spelling is returned, so it can differ from the manifest's text, which
    // remains in `raw`.
    return parsed->href();
}

Result<PlatformEntry> read_platform_entry(const std::string& key, const json& entry)
{
    std::string where = "platforms." + key;
    if (!entry.is_object()) return wrong_type(where, "an object", entry);
    PlatformEntry out;
    for (const char* name : {"url", "signature"}) {
        std::string shown = where + "." + name;
        // Looked up directly and not through member(), so a null here is reported as a wrong type,
        // not as missing.
        auto it = entry.find(name);
        if (it == entry.end()) return manifest_error("missing member `" + shown + "`");
        if (!it->is_string()) return wrong_type(shown, "a string", *it);
        if (std::string_view(name) == "url") {
            out.url = ORVANE_TRY(absolute_url(it->get<std::string>(), shown));
        } else {
            out.signature = it->get<std::string>();
        }
    }
    return out;
}

}  // namespace

Result<JsonDocument> parse_json_document(std::string_view text)
{
    JsonDocument doc;
    DocumentBuilder builder(doc);
    // Strict mode also refuses text after the first complete value, such as "{} x".
    bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true);
    if (!ok) return fail(ErrorKind::Parse, builder.error().value_or("invalid JSON"));
    return doc;
}

Result<ReleaseManifest> read_manifest(const JsonDocument& document)
{
    // Comes before everything else, so a repeat inside an otherwise ignored member also rules the
    // manifest out.
    if (document.duplicate) return manifest_error(*document.duplicate);
    const json& m = document.value;
    if (!m.is_object()) return wrong_type("the update manifest", "an object", m);

    ReleaseManifest out;
    out.raw = m;

    // "name" is another key for "version"; giving both is a duplicate.
    const json* version = nullptr;
    const char* version_key = "version";
    // A null member counts as present here, so "name": null beside a valid "version" is still
    // reported as a duplicate.
    auto has = [&m](const char* name) { return m.find(name) != m.end(); };
    if (has("version") && has("name")) return manifest_error("duplicate member `version`");
    if (has("name")) version_key = "name";
    if (auto it = m.find(version_key); it != m.end()) version = &*it;
    if (!version) return manifest_error("missing member `version`");
    if (!version->is_string()) return wrong_type(version_key, "a string", *version);
    auto parsed_version = SemVer::parse(strip_leading_v(version->get_ref<const std::string&>()));
    if (!parsed_version) return fail(ErrorKind::Manifest, parsed_version.error().message);
    out.version = std::move(*parsed_version);

    out.notes = ORVANE_TRY(optional_string(m, "notes", "notes"));

    const auto pub_date = ORVANE_TRY(optional_string(m, "pub_date", "pub_date"));
    if (pub_date) {
        auto dt = parse_rfc3339(*pub_date);
        if (!dt) return manifest_error("invalid value for `pub_date`: " + dt.error().message);
        out.pub_date = *dt;
    }

    if (const json* platforms = member(m, "platforms")) {
        if (!platforms->is_object()) return wrong_type("platforms", "an object", *platforms);
        std::map<std::string, PlatformEntry> entries;
        // Every entry is checked, not just the one for this machine: a single malformed platform
        // fails the whole manifest.
        for (const auto& [key, entry] : platforms->items()) {
            entries.emplace(key, ORVANE_TRY(read_platform_entry(key, entry)));
        }
        out.platforms = std::move(entries);
    }

    // The top-level pair is type-checked even when "platforms" is present; a numeric "url" fails
    // either way.
    const auto url = ORVANE_TRY(optional_string(m, "url", "url"));
    if (url) out.url = ORVANE_TRY(absolute_url(*url, "url"));
    out.signature = ORVANE_TRY(optional_string(m, "signature", "signature"));

    // Presence is what counts: an empty "platforms" object also lifts the requirement for the
    // top-level pair.
    if (!out.platforms) {
        if (!out.url) return manifest_error("the `url` field was not set on the updater response");
        if (!out.signature) return manifest_error("the `signature` field was not set on the updater response");
    }
    return out;
}

Result<ReleaseManifest> read_manifest_text(std::string_view text)
{
    return read_manifest(ORVANE_TRY(parse_json_document(text)));
}

}  // namespace orvane::update
