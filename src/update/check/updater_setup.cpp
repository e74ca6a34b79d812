#include "update/check/updater_setup.hpp"

#include "base/executable_path.hpp"
#include "base/try.hpp"

namespace orvane::update {

std::string_view build_os_name()
{
#if defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#else
#error "unsupported operating system"
#endif
}

std::string_view build_arch()
{
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__x86_64__)
    return "x86_64";
#else
#error "unsupported architecture"
#endif
}

std::string_view build_bundle_type() { return "app"; }

VersionRule default_version_rule(const UpdateSwitches& switches)
{
    if (switches.allow_downgrades)
        return [](const SemVer& current, const ReleaseManifest& m) { return m.version != current; };
    return [](const SemVer& current, const ReleaseManifest& m) { return m.version > current; };
}

Result<std::filesystem::path> current_executable_path() { return executable_path(); }

Result<std::filesystem::path> app_bundle_path_for(const std::filesystem::path& executable)
{
    // "Missing" covers both a relative name without a folder and the root, whose parent is itself.
    auto parent_of = [](const std::filesystem::path& p) -> Result<std::filesystem::path> {
        std::filesystem::path parent = p.parent_path();
        if (parent.empty() || parent == p)
            return fail(ErrorKind::Config, "Failed to determine updater package extract path.");
        return parent;
    };
    auto folder = parent_of(executable);
    if (!folder) return folder;
    if (folder->string().find("Contents/MacOS") == std::string::npos) return folder;
    auto contents = parent_of(*folder);
    if (!contents) return contents;
    return parent_of(*contents);
}

Result<std::vector<url::Url>> parse_update_endpoints(const config::UpdaterSettings& settings)
{
    std::vector<url::Url> endpoints;
    for (const std::string& text : settings.endpoints) {
        auto parsed = url::Url::parse(text);
        if (!parsed)
            return fail(ErrorKind::Config,
                        "the updater endpoint `" + text + "` is not a valid URL: " + parsed.error().message);
        if (parsed->scheme() != "https" && !settings.switches.insecure_transport)
            return fail(ErrorKind::Config, "The configured updater endpoint must use a secure protocol like `https`.");
        endpoints.push_back(std::move(*parsed));
    }
    return endpoints;
}

Result<UpdaterSetup> prepare_updater_setup(std::vector<url::Url> endpoints, const config::UpdaterSettings& settings,
                                           const SemVer& current_version, const std::filesystem::path& executable)
{
    if (endpoints.empty()) return fail(ErrorKind::Config, "Updater does not have any endpoints set.");
    auto bundle = ORVANE_TRY(app_bundle_path_for(executable));

    UpdaterSetup f;
    f.endpoints = std::move(endpoints);
    f.public_key = settings.pubkey;
    f.current_version = current_version;
    f.version_rule = default_version_rule(settings.switches);
    f.transport.user_agent = "orvane-updater/" + current_version.to_string();
    f.transport.switches = settings.switches;
    f.os_name = build_os_name();
    f.arch = build_arch();
    f.bundle_type = build_bundle_type();
    f.app_bundle_path = std::move(bundle);
    return f;
}

Result<UpdaterSetup> prepare_updater_setup(const config::Configuration& config, std::vector<url::Url> endpoints,
                                           std::optional<std::filesystem::path> executable)
{
    if (!executable) executable = ORVANE_TRY(current_executable_path());
    auto setup = prepare_updater_setup(std::move(endpoints), config.updater(), config.version(), *executable);
    if (setup) setup->bundle_identifier = config.bundle_identifier();
    return setup;
}

}  // namespace orvane::update
