// Loads the GUI module exactly as the launcher does (beside the executable's build directory) and exits.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    void* module = ::dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr || ::dlsym(module, "orvane_module_main") == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 1;
    }
    return 0;
}
