#pragma once
// The update check: asks each endpoint in turn for the update manifest and decides whether it announces
// an update for this machine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "base/stop_token.hpp"
#include "update/check/update_offer.hpp"
#include "update/check/updater_setup.hpp"

namespace orvane::update {

// The current version as sent in a request: canonical text with every control character and "+"
// percent-encoded ("1.2.3+build.7" -> "1.2.3%2Bbuild.7").
std::string encode_current_version(const SemVer& version);

// `endpoint_text` (an endpoint URL as the URL parser writes it back) with its placeholders filled in, in this
// order: "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D", "%7B%7Bbundle_type%7D%7D",
// then the same four in "{{...}}" form; the version encoded, the others inserted as they are.
std::string fill_endpoint_template(std::string_view endpoint_text, const UpdaterSetup& setup);

// The platform keys tried, in order: "<os>-<arch>-<bundle type>", "<os>-<arch>".
std::vector<std::string> platform_keys(const UpdaterSetup& setup);

// Runs the check. Blocks the calling thread while it waits on the network (run it on a worker).
// Result: an offer, std::nullopt for "no update", or a failure whose message is one of the check's
// messages ("Could not fetch a valid release JSON from the remote", the fallback-platforms message, the
// HTTP client's, URL parser's, JSON reader's or manifest's error text). Keeps no state between calls.
// A stop requested through `stop` aborts a request under way (ErrorKind::Stopped).
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSetup& setup, StopToken stop = {});

}  // namespace orvane::update
