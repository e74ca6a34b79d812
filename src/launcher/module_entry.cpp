// The GUI module's entry: the only code of the module the launcher calls.

#include "app/application.hpp"
#include "launcher/module_interface.hpp"

extern "C" __attribute__((visibility("default"))) int orvane_module_main(
    const orvane::config::Configuration* configuration, orvane::instance::Guard* guard, int argc, char** argv) noexcept
{
    return orvane::app::run_application(*configuration, guard, argc, argv);
}

// Keeps the declaration above and the launcher's pointer type in step.
static_assert(std::is_same_v<decltype(&orvane_module_main), OrvaneModuleEntry>);
