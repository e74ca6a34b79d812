#include "update/install/startup_task.hpp"

#include <system_error>
#include <thread>

namespace orvane::update {

namespace {

void run_startup_update_task(const config::Configuration& configuration, const PostToMain& post_to_main)
{
    // Filled in once the check and download stages exist; until then the task ends at once.
    (void)configuration;
    (void)post_to_main;
}

}  // namespace

void start_startup_update_task(const config::Configuration& configuration, PostToMain post_to_main)
{
    try {
        std::thread([configuration, post_to_main = std::move(post_to_main)] {
            try {
                run_startup_update_task(configuration, post_to_main);
            } catch (...) {
                // A failure of the task never reaches the application.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the update is tried again at the next launch.
    }
}

}  // namespace orvane::update
