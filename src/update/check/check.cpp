#include "update/check/check.hpp"

#include <cstdio>

#include "base/try.hpp"
#include "update/net/http_client.hpp"

namespace orvane::update {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// One GET of the manifest. The body is read only for a status that will be judged by it, and never beyond
// the setup's cap. Failures keep the client's kinds: Network (no response) or Http (body unreadable).
Result<HttpResponse> fetch(HttpClient& client, const url::Url& url, std::size_t cap, StopToken stop)
{
    HttpRequest request;
    request.url = url.href();
    request.accept = "application/json";
    request.max_body_bytes = cap;
    request.over_limit_message = "the update manifest is larger than the limit of " + std::to_string(cap) + " bytes";
    request.on_response = [](const HttpResponseHead& head) { return is_success(head.status) && head.status != 204; };
    request.stop = std::move(stop);
    return client.get(request);
}

}  // namespace

std::string encode_current_version(const SemVer& version)
{
    std::string out;
    for (char c : version.to_string()) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '+') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

std::string fill_endpoint_template(std::string_view endpoint_text, const UpdaterSetup& setup)
{
    const std::string version = encode_current_version(setup.current_version);
    std::string text(endpoint_text);
    // The URL parser percent-encodes "{" and "}" in the path but not in the query, so both forms occur.
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", setup.os_name);
    replace_all(text, "%7B%7Barch%7D%7D", setup.arch);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", setup.bundle_type);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", setup.os_name);
    replace_all(text, "{{arch}}", setup.arch);
    replace_all(text, "{{bundle_type}}", setup.bundle_type);
    return text;
}

std::vector<std::string> platform_keys(const UpdaterSetup& setup)
{
    return {setup.os_name + "-" + setup.arch + "-" + setup.bundle_type, setup.os_name + "-" + setup.arch};
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSetup& setup, StopToken stop)
{
    std::optional<Error> last_error;
    std::optional<ReleaseManifest> accepted;
    for (const url::Url& endpoint : setup.endpoints) {
        const auto url = ORVANE_TRY(url::Url::parse(fill_endpoint_template(endpoint.href(), setup)));

        auto client = ORVANE_TRY(HttpClient::create(setup.transport));

        auto fetched = fetch(client, url, setup.max_manifest_bytes, stop);
        if (!fetched) {
            if (fetched.error().kind != ErrorKind::Network) return std::unexpected(fetched.error());
            last_error = fetched.error();
            continue;
        }
        int status = fetched->head.status;
        if (!is_success(status)) continue;
        if (status == 204) return std::nullopt;

        const auto document = ORVANE_TRY(parse_json_document(fetched->body_text()));
        auto manifest = read_manifest(document);
        if (!manifest) {
            last_error = manifest.error();
            continue;
        }
        last_error.reset();
        accepted = std::move(*manifest);
        break;
    }
    if (!accepted) {
        if (last_error) return std::unexpected(*last_error);
        return fail(ErrorKind::Http, "Could not fetch a valid release JSON from the remote");
    }

    const VersionRule& rule = setup.version_rule ? setup.version_rule : default_version_rule(setup.transport.switches);
    if (!rule(setup.current_version, *accepted)) return std::nullopt;

    std::string download_url, signature;
    if (accepted->platforms) {
        auto keys = platform_keys(setup);
        const PlatformEntry* chosen = nullptr;
        for (const auto& key : keys) {
            if (auto it = accepted->platforms->find(key); it != accepted->platforms->end()) {
                chosen = &it->second;
                break;
            }
        }
        if (!chosen) {
            std::string list = "[";
            for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
            list += "]";
            return fail(ErrorKind::Manifest,
                        "None of the fallback platforms `" + list + "` were found in the response `platforms` object");
        }
        download_url = chosen->url;
        signature = chosen->signature;
    } else {
        download_url = *accepted->url;
        signature = *accepted->signature;
    }

    UpdateOffer offer;
    offer.version = accepted->version.to_string();
    offer.current_version = setup.current_version.to_string();
    offer.date = accepted->pub_date;
    offer.notes = accepted->notes;
    offer.download_url = std::move(download_url);
    offer.signature = std::move(signature);
    offer.os_name = setup.os_name;
    offer.app_bundle_path = setup.app_bundle_path;
    offer.bundle_identifier = setup.bundle_identifier;
    offer.public_key = setup.public_key;
    offer.transport = setup.transport;
    offer.manifest = std::move(accepted->raw);
    return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace orvane::update
