#pragma once
// Where the web view keeps the website data of this application (cookies, local storage, caches): folders
// of its own beside the operator marker, never the web engine's shared default folders, so that signing in
// survives a restart and nothing mixes with other programs that use the same engine.

#include <optional>
#include <string>
#include <string_view>

#include "base/user_folders.hpp"

namespace orvane::app {

struct WebsiteDataFolders {
    std::string data;   // <data folder>/<identifier>/web
    std::string cache;  // <cache folder>/<identifier>/web
};

// From given values, without reading the environment. Under the Xdg layout the data and cache folders
// follow the base-directory rules (compose_data_folder, compose_cache_folder); nullopt when either needs
// the home directory and there is none: half a store is no store. Under the MacOS layout nullopt too: the
// web view keeps website data in the platform's own per-application store there.
std::optional<WebsiteDataFolders> compose_website_data_folders(FolderLayout layout, std::string_view bundle_identifier,
                                                               const FolderEnvironment& environment);

// compose_website_data_folders with this build's layout and this process's values (HOME or the user
// database, XDG_DATA_HOME, XDG_CACHE_HOME).
std::optional<WebsiteDataFolders> website_data_folders(std::string_view bundle_identifier);

// Makes the data folder private (mode 0700: it holds the signed-in sessions' cookies), and its missing
// parents as the operator marker's are made (0777 reduced by the umask), so that whichever comes first
// leaves the same folders. A folder that exists keeps its mode. The cache folder is left to the web view.
// Failures are not reported: the web view meets them and keeps what it can.
void make_website_data_folder(const WebsiteDataFolders& folders);

}  // namespace orvane::app
