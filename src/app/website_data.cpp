#include "app/website_data.hpp"

#include "base/user_folders.hpp"

namespace orvane::app {
namespace {

std::string web_folder(std::string_view base, std::string_view bundle_identifier)
{
    return join_path(join_path(base, bundle_identifier), "web");
}

}  // namespace

std::optional<WebsiteDataFolders> compose_website_data_folders(std::string_view bundle_identifier,
                                                               std::string_view home, std::string_view xdg_data_home,
                                                               std::string_view xdg_cache_home)
{
    auto data = compose_base_folder(xdg_data_home, home, ".local/share");
    auto cache = compose_base_folder(xdg_cache_home, home, ".cache");
    if (!data || !cache) return std::nullopt;
    return WebsiteDataFolders{web_folder(*data, bundle_identifier), web_folder(*cache, bundle_identifier)};
}

std::optional<WebsiteDataFolders> website_data_folders(std::string_view bundle_identifier)
{
    auto data = user_data_folder();
    auto cache = user_cache_folder();
    if (!data || !cache) return std::nullopt;
    return WebsiteDataFolders{web_folder(*data, bundle_identifier), web_folder(*cache, bundle_identifier)};
}

}  // namespace orvane::app
