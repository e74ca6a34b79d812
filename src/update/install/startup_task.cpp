#include "update/install/startup_task.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <system_error>
#include <thread>

#include "update/check/check.hpp"
#include "update/check/facility.hpp"
#include "update/install/install_update.hpp"

namespace orvane::update {

void run_startup_update_task(const config::Configuration& configuration, const PostToMain& post_to_main,
                             const StartupTaskOverrides& overrides)
{
    auto facility = prepare_update_facility(configuration, overrides.executable);
    if (!facility) return;
    if (overrides.test_ca_file) facility->transport.test_ca_file = overrides.test_ca_file;

    auto offer = check_for_update(*facility);
    if (!offer || !*offer) return;

    // Success or failure alike: nothing is shown, nothing retried, nothing restarted.
    (void)download_and_install_update(
        **offer, [](std::size_t, std::optional<std::uint64_t>) {}, [] {}, post_to_main);
}

void start_startup_update_task(const config::Configuration& configuration, PostToMain post_to_main)
{
    start_startup_update_task(configuration, std::move(post_to_main), {});
}

void start_startup_update_task(const config::Configuration& configuration, PostToMain post_to_main,
                               StartupTaskOverrides overrides)
{
    try {
        std::thread([configuration, post_to_main = std::move(post_to_main), overrides = std::move(overrides)] {
            try {
                run_startup_update_task(configuration, post_to_main, overrides);
            } catch (...) {
                // A failure of the task never reaches the application.
            }
            // The check leaves this thread's malloc arena (and the TLS set-up's share of the main heap)
            // full of freed blocks that a long-running window process would otherwise keep resident.
#if defined(__GLIBC__)
            ::malloc_trim(0);
#endif
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the update is tried again at the next launch.
    }
}

}  // namespace orvane::update
