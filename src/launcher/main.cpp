// The launcher: builds the configuration, decides the launch with the single-instance guard and, only in a
// process that will show a window, loads the GUI module. A second launch therefore never pays for loading
// GTK and WebKit: it connects, writes and exits.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/executable_path.hpp"
#include "base/exit_status.hpp"
#include "base/try.hpp"
#include "config/configuration.hpp"
#include "instance/guard.hpp"
#include "launcher/module_interface.hpp"

namespace {

#if defined(__APPLE__)
// Inside the bundle: Contents/MacOS/<executable> and Contents/Frameworks/<module>.
constexpr const char* k_module_folder = "../Frameworks";
constexpr const char* k_module_name = "liborvane_shell.dylib";
#else
constexpr const char* k_module_folder = ".";
constexpr const char* k_module_name = "liborvane_shell.so";
#endif

int fail_startup(const std::string& text)
{
    std::fprintf(stderr, "Orvane could not start: %s\n", text.c_str());
    return orvane::k_startup_failure_status;
}

// Built on the main thread, whose stack is as large as the configuration needs: a thread of its own only
// cost a second launch the time to create one.
orvane::Result<orvane::config::Configuration> build_configuration()
{
    try {
        return orvane::config::compiled_configuration();
    } catch (const std::exception& e) {
        return orvane::fail(orvane::ErrorKind::Config, e.what());
    } catch (...) {
        return orvane::fail(orvane::ErrorKind::Config, "the configuration could not be constructed");
    }
}

orvane::Result<std::string> module_path()
{
    const auto executable = ORVANE_TRY(orvane::executable_path());
    return (executable.parent_path() / k_module_folder / k_module_name).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv)
{
    auto configuration = build_configuration();
    if (!configuration) return fail_startup(configuration.error().message);

    const std::vector<std::string> arguments(argv, argv + argc);
    auto guard = orvane::instance::Guard::acquire(configuration->bundle_identifier(), arguments);
    if (guard->state() == orvane::instance::Acquire::Forwarded) return 0;

    const auto path = module_path();
    if (!path) return fail_startup(path.error().message);
    // Lazy binding: resolving every symbol of the module and its libraries up front costs a first launch
    // time for functions it mostly never calls. A missing symbol cannot surprise us later:
    // the module is linked with -z defs, so every symbol it needs was found when it was built.
    void* module = ::dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) return fail_startup(::dlerror());
    auto entry = reinterpret_cast<OrvaneModuleEntry>(::dlsym(module, ORVANE_MODULE_ENTRY));
    if (entry == nullptr) return fail_startup(::dlerror());

    // The module is never unloaded: GLib types and threads it starts outlive any point where that is safe.
    // An unguarded launch gives the application no guard; the Guard object itself holds nothing then.
    const bool guarded = guard->state() == orvane::instance::Acquire::Primary;
    return entry(&*configuration, guarded ? guard.get() : nullptr, argc, argv);
}
