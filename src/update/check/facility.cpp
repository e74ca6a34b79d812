#include "update/check/facility.hpp"

#include <cerrno>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <climits>
#include <cstring>
#endif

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

HttpClientOptions http_client_options(const UpdateFacility& facility)
{
    HttpClientOptions o;
    o.user_agent = facility.user_agent;
    o.accept_invalid_certs = facility.switches.accept_invalid_certs;
    o.accept_invalid_hostnames = facility.switches.accept_invalid_hostnames;
    o.timeout = facility.timeout;
    o.proxy = facility.proxy;
    o.ca_file = facility.test_ca_file;
    o.stop = facility.stop;
    return o;
}

Result<std::filesystem::path> current_executable_path()
{
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return fail_errno(ENAMETOOLONG);
    buf.resize(std::strlen(buf.c_str()));
    return std::filesystem::path(buf);
#else
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail_errno(ec.value());
    return p;
#endif
}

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

Result<UpdateFacility> prepare_update_facility(const UpdaterSettings& settings, const SemVer& current_version,
                                               const std::filesystem::path& executable)
{
    if (settings.endpoints.empty()) return fail(ErrorKind::Config, "Updater does not have any endpoints set.");
    auto bundle = app_bundle_path_for(executable);
    if (!bundle) return std::unexpected(bundle.error());

    UpdateFacility f;
    f.endpoints = settings.endpoints;
    f.public_key = settings.pubkey;
    f.current_version = current_version;
    f.switches = settings.switches;
    f.version_rule = default_version_rule(settings.switches);
    f.os_name = build_os_name();
    f.arch = build_arch();
    f.bundle_type = build_bundle_type();
    f.app_bundle_path = std::move(*bundle);
    f.user_agent = "orvane-updater/" + current_version.to_string();
    return f;
}

Result<UpdateFacility> prepare_update_facility(const config::Configuration& config,
                                               std::optional<std::filesystem::path> executable)
{
    auto settings = load_updater_settings(config.updater_settings());
    if (!settings) return std::unexpected(settings.error());
    if (settings->endpoints.empty()) return fail(ErrorKind::Config, "Updater does not have any endpoints set.");
    if (!executable) {
        auto running = current_executable_path();
        if (!running) return std::unexpected(running.error());
        executable = std::move(*running);
    }
    auto facility = prepare_update_facility(*settings, config.version(), *executable);
    if (facility) facility->bundle_identifier = config.bundle_identifier();
    return facility;
}

}  // namespace orvane::update
