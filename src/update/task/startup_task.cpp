#include "update/task/startup_task.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#endif

#include "update/check/check.hpp"
#include "update/check/updater_setup.hpp"
#include "update/identity/bundle_identity.hpp"
#include "update/install/install_update.hpp"
#include "update/net/system_proxy.hpp"

namespace orvane::update {

Status check_update_target(const std::filesystem::path& bundle, std::string_view identifier)
{
    if (auto ours = check_bundle_identity(bundle, identifier); !ours) return ours;
#if defined(__APPLE__)
    // Gatekeeper runs a quarantined app that was not moved from its download folder from a randomised
    // read-only mount; an update there would be lost, or, through the administrator prompt, written to a
    // place the user never chose.
    for (const auto& part : bundle)
        if (part == "AppTranslocation") return fail(ErrorKind::Config, bundle.string() + " runs translocated");
    struct statfs volume{};
    if (::statfs(bundle.c_str(), &volume) != 0) return fail_errno();
    if (volume.f_flags & MNT_RDONLY) return fail(ErrorKind::Config, bundle.string() + " lies on a read-only volume");
#endif
    return {};
}

void run_startup_update_task(const config::Configuration& configuration, std::vector<url::Url> endpoints,
                             const PostToMain& post_to_main, const StartupTaskOverrides& overrides, StopToken stop)
{
    auto setup = prepare_updater_setup(configuration, std::move(endpoints), overrides.executable);
    if (!setup) return;
    if (!check_update_target(setup->app_bundle_path, configuration.bundle_identifier())) return;
    if (overrides.test_ca_file) setup->transport.test_ca_file = overrides.test_ca_file;

    auto offer = check_for_update(*setup, stop);
    if (!offer || !*offer) return;

    // Success or failure alike: nothing is shown, nothing retried, nothing restarted.
    (void)download_and_install_update(
        **offer, [](std::size_t, std::optional<std::uint64_t>) {}, [] {}, post_to_main, std::move(stop));
}

Status start_startup_update_task(UpdateWorker& worker, const config::Configuration& configuration,
                                 std::vector<url::Url> endpoints, PostToMain post_to_main,
                                 StartupTaskOverrides overrides)
{
    // On the owner's (main) thread, before the worker could race the main thread into GIO's module loading.
    prepare_system_proxy();
    return worker.start([configuration, endpoints = std::move(endpoints), post_to_main = std::move(post_to_main),
                         overrides = std::move(overrides)](StopToken stop) {
        run_startup_update_task(configuration, endpoints, post_to_main, overrides, stop);
        // The check leaves this thread's malloc arena (and the TLS set-up's share of the main heap)
        // full of freed blocks that a long-running window process would otherwise keep resident.
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
    });
}

}  // namespace orvane::update
