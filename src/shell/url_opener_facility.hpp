#pragma once
// What every backend's system URL opener shares: a facility named "url-opener" that needs nothing at
// start and is itself the application's opener (see make_system_url_opener). A backend derives from it
// and implements `open` with its platform's launcher.

#include <string_view>

#include "shell/shell.hpp"

namespace orvane::shell {

class UrlOpenerFacility : public Facility, public UrlOpener {
public:
    std::string_view name() const final { return "url-opener"; }
    Status initialize(Application&) final { return {}; }
    UrlOpener* url_opener() final { return this; }
};

}  // namespace orvane::shell
