// The GUI module linked into the executable, as a program without the split would have it; exits at once.
#include <cstdio>

namespace orvane::config {
class Configuration;
}
namespace orvane::instance {
class Guard;
}
extern "C" int orvane_module_main(const orvane::config::Configuration*, orvane::instance::Guard*, int, char**) noexcept;

int main()
{
    // Referencing the entry keeps the module a needed library of this executable.
    static auto* volatile entry = &orvane_module_main;
    return entry != nullptr ? 0 : 1;
}
