#include "app/website_data.hpp"

#include <sys/stat.h>

#include "base/posix_io.hpp"

namespace orvane::app {
namespace {

std::string web_folder(std::string_view base, std::string_view bundle_identifier)
{
    return join_path(join_path(base, bundle_identifier), "web");
}

}  // namespace

std::optional<WebsiteDataFolders> compose_website_data_folders(FolderLayout layout, std::string_view bundle_identifier,
                                                               const FolderEnvironment& environment)
{
    if (layout != FolderLayout::Xdg) return std::nullopt;
    auto data = compose_data_folder(layout, environment);
    auto cache = compose_cache_folder(layout, environment);
    if (!data || !cache) return std::nullopt;
    return WebsiteDataFolders{web_folder(*data, bundle_identifier), web_folder(*cache, bundle_identifier)};
}

std::optional<WebsiteDataFolders> website_data_folders(std::string_view bundle_identifier)
{
    return compose_website_data_folders(k_folder_layout, bundle_identifier, folder_environment());
}

void make_website_data_folder(const WebsiteDataFolders& folders)
{
    if (const auto slash = folders.data.rfind('/'); slash != std::string::npos && slash > 0)
        make_folders(folders.data.substr(0, slash), 0777);
    ::mkdir(folders.data.c_str(), 0700);
}

}  // namespace orvane::app
