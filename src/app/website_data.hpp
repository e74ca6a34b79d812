#pragma once
// Where the web view keeps the website data of this application (cookies, local storage, caches): folders
// of its own beside the operator marker, never the web engine's shared default folders, so that signing in
// survives a restart and nothing mixes with other programs that use the same engine.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::app {

struct WebsiteDataFolders {
    std::string data;   // <data home>/<identifier>/web
    std::string cache;  // <cache home>/<identifier>/web
};

// From given values, without reading the environment: the data home is `xdg_data_home` when it is
// absolute, else <home>/.local/share; the cache home is `xdg_cache_home` when absolute, else <home>/.cache
// (relative XDG values are ignored, as the base-directory rules say). nullopt when a folder needs the home
// directory and `home` is empty.
std::optional<WebsiteDataFolders> compose_website_data_folders(std::string_view bundle_identifier,
                                                               std::string_view home, std::string_view xdg_data_home,
                                                               std::string_view xdg_cache_home);

// The folders for this process's user (HOME or the user database, XDG_DATA_HOME, XDG_CACHE_HOME).
std::optional<WebsiteDataFolders> website_data_folders(std::string_view bundle_identifier);

}  // namespace orvane::app
