#pragma once
// The main window: the one window of the application, its user agent, and the handlers it carries
// (navigation, new window, download, page load). Handlers hold the configuration (which outlives the
// application) and a weak handle to the application; none keeps state between calls.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/configuration.hpp"
#include "shell/shell.hpp"

namespace orvane::app {

inline constexpr std::string_view k_main_window_label = "main";
inline constexpr std::string_view k_initial_page = "index.html";
inline constexpr shell::Size k_inner_size{1320, 860};
inline constexpr shell::Size k_min_inner_size{960, 620};
inline constexpr std::string_view k_base_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15";

// The base user agent, " OrvaneDesktop/" and `version`, with nothing after it. Pure.
std::string compose_user_agent(std::string_view version);

// The page-load hook: on a finished load, resets the window title to the product name (a failure is
// ignored) and, when the page's host is exactly the admin app's host, writes the operator marker.
// Main thread.
void on_page_load(shell::Window& window, const shell::PageLoad& load, const config::Configuration& configuration);

// The options of the main window with all four handlers. `configuration` must outlive `app`.
shell::WindowOptions main_window_options(const config::Configuration& configuration,
                                         std::weak_ptr<shell::Application> app);

// Creates and shows the main window with those options; the setup step calls it once the menu bar is in
// place. Main thread.
Status build_main_window(shell::Application& app, const config::Configuration& configuration);

}  // namespace orvane::app
