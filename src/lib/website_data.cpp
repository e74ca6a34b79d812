/*
 * Works out the two per-user folders, data and cache, for the web content. The outer function
 * reads the environment, and the composer turns those values into paths without touching the
 * system. Neither creates a folder.
 */
#include "lib/website_data.hpp"

#include <cstdlib>

#include "lib/operator_marker.hpp"

namespace orvane::app {
namespace {

// An absolute XDG value wins; a relative or empty one falls back to the home directory, and
// without a home there is no folder.
std::optional<std::string> base_folder(std::string_view xdg_value, std::string_view home, std::string_view fallback)
{
    if (!xdg_value.empty() && xdg_value.front() == '/') return std::string(xdg_value);
    if (home.empty()) return std::nullopt;
    std::string folder(home);
    if (folder.back() != '/') folder += '/';
    folder += fallback;
    return folder;
}

std::string web_folder(std::string base, std::string_view bundle_identifier)
{
    // back() needs a non-empty base, which base_folder guarantees: "/home/u/.cache" becomes
    // "/home/u/.cache/", the identifier and "/web".
    if (base.back() != '/') base += '/';
    base += bundle_identifier;
    base += "/web";
    return base;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // Unset and empty variables become the same empty string, since constructing a string from
    // null is undefined.
    return value != nullptr ? value : "";
}

}  // namespace

std::optional<WebsiteDataFolders> compose_website_data_folders(std::string_view bundle_identifier, std::string_view home,
                                                               std::string_view xdg_data_home,
                                                               std::string_view xdg_cache_home)
{
    auto data = base_folder(xdg_data_home, home, ".local/share");
    auto cache = base_folder(xdg_cache_home, home, ".cache");
    // Both or neither: an absolute data folder alone gives nothing when the cache folder needs a
    // missing home.
    if (!data || !cache) return std::nullopt;
    return WebsiteDataFolders{web_folder(std::move(*data), bundle_identifier),
                              web_folder(std::move(*cache), bundle_identifier)};
}

std::optional<WebsiteDataFolders> website_data_folders(std::string_view bundle_identifier)
{
    std::string data = environment("XDG_DATA_HOME");
    std::string cache = environment("XDG_CACHE_HOME");
    // The home directory is looked up only when an XDG value does not settle the folder by itself.
    std::string home;
    if (data.empty() || data.front() != '/' || cache.empty() || cache.front() != '/')
        home = home_directory().value_or("");
    return compose_website_data_folders(bundle_identifier, home, data, cache);
}

}  // namespace orvane::app
