/*
 * Validates the updater's JSON settings and converts them into UpdaterSettings. The switches are
 * read first because insecure_transport decides whether an endpoint other than https is accepted;
 * the endpoints and the public key follow. The first failure ends the load, so no partly filled
 * settings are returned.
 */
#include "update/check/updater_settings.hpp"

namespace orvane::update {
namespace {

std::unexpected<Error> config_error(std::string message) { return fail(ErrorKind::Config, std::move(message)); }

// Absent and null both mean off. Other types are refused, not converted: neither 1 nor "true"
// turns a switch on.
Result<bool> switch_value(const nlohmann::json& settings, const char* name)
{
    auto it = settings.find(name);
    if (it == settings.end() || it->is_null()) return false;
    if (!it->is_boolean()) return config_error(std::string("the updater setting `") + name + "` must be true or false");
    return it->get<bool>();
}

}  // namespace

Result<UpdaterSettings> load_updater_settings(const nlohmann::json& settings)
{
    if (!settings.is_object()) return config_error("the updater settings must be a JSON object");
    UpdaterSettings out;

    // Pairs a JSON name with the field it sets, so one loop handles all the switches. A member
    // whose name is not looked up is ignored without an error.
    struct Switch {
        const char* name;
        bool UpdateSwitches::*field;
    };
    static constexpr Switch k_switches[] = {
        {"insecureTransport", &UpdateSwitches::insecure_transport},
        {"acceptInvalidCertificates", &UpdateSwitches::accept_invalid_certs},
        {"acceptInvalidHostnames", &UpdateSwitches::accept_invalid_hostnames},
        {"requireSignedVersion", &UpdateSwitches::require_signed_version},
        {"allowDowngrades", &UpdateSwitches::allow_downgrades},
    };
    for (const auto& s : k_switches) {
        auto v = switch_value(settings, s.name);
        if (!v) return std::unexpected(v.error());
        out.switches.*s.field = *v;
    }

    // Absent, null and an empty list all leave `endpoints` empty without failing here.
    if (auto it = settings.find("endpoints"); it != settings.end() && !it->is_null()) {
        if (!it->is_array()) return config_error("the updater setting `endpoints` must be a list of URLs");
        for (const auto& e : *it) {
            if (!e.is_string()) return config_error("the updater setting `endpoints` must be a list of URLs");
            const auto& text = e.get_ref<const std::string&>();
            auto parsed = url::Url::parse(text);
            if (!parsed)
                return config_error("the updater endpoint `" + text + "` is not a valid URL: " + parsed.error().message);
            if (parsed->scheme() != "https" && !out.switches.insecure_transport)
                return config_error("The configured updater endpoint must use a secure protocol like `https`.");
            out.endpoints.push_back(std::move(*parsed));
        }
    }

    // The one required member. Its type is checked, but the text is stored undecoded, so a
    // malformed key is not noticed at this point.
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || pubkey->is_null()) return config_error("the updater setting `pubkey` is missing");
    if (!pubkey->is_string()) return config_error("the updater setting `pubkey` must be a string");
    out.pubkey = pubkey->get<std::string>();
    return out;
}

}  // namespace orvane::update
