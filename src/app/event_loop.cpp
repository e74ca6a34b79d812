#include "app/event_loop.hpp"

#include <iostream>

namespace orvane::app {

int run_event_loop(shell::Application& app)
{
    auto ended = app.run();
    if (ended) return 0;
    std::cerr << "Failed to setup app: error encountered during setup hook: " << ended.error().message << std::endl;
    return k_startup_failure_status;
}

}  // namespace orvane::app
