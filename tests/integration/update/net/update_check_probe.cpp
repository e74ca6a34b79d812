// The update check of this build's own configuration, run once, for tests that watch where its request
// goes (the system-proxy scenario in the sandbox). Prints "no update", "offer <version>" or
// "error: <message>"; exit status 0 unless the check failed.

#include <cstdio>

#include "config/configuration.hpp"
#include "update/check/check.hpp"
#include "update/check/updater_setup.hpp"

int main()
{
    using namespace orvane;
    auto configuration = config::compiled_configuration();
    if (!configuration) {
        std::printf("error: %s\n", configuration.error().message.c_str());
        return 1;
    }
    auto endpoints = update::parse_update_endpoints(configuration->updater());
    if (!endpoints) {
        std::printf("error: %s\n", endpoints.error().message.c_str());
        return 1;
    }
    // Any bundle path will do: nothing is installed.
    auto setup = update::prepare_updater_setup(*configuration, std::move(*endpoints), "/opt/orvane/orvane");
    if (!setup) {
        std::printf("error: %s\n", setup.error().message.c_str());
        return 1;
    }
    auto offer = update::check_for_update(*setup);
    if (!offer) {
        std::printf("error: %s\n", offer.error().message.c_str());
        return 1;
    }
    if (!*offer)
        std::printf("no update\n");
    else
        std::printf("offer %s\n", (*offer)->version.c_str());
    return 0;
}
