#include "app/operator_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/posix_io.hpp"
#include "base/unique_fd.hpp"
#include "base/user_folders.hpp"

namespace orvane::app {
namespace {

// mkdir -p with `mode` for each folder it creates. Failures are left for the open that follows to meet.
void create_folders(const std::string& folder, mode_t mode)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string prefix = folder.substr(0, slash);
        if (!prefix.empty()) ::mkdir(prefix.c_str(), mode);
        if (slash == std::string::npos) break;
    }
}

}  // namespace

std::optional<std::string> compose_operator_marker_path(DataFolderLayout layout, std::string_view bundle_identifier,
                                                        std::string_view home, std::string_view xdg_data_home)
{
    std::optional<std::string> data_folder;
    switch (layout) {
    case DataFolderLayout::Xdg: data_folder = compose_base_folder(xdg_data_home, home, ".local/share"); break;
    case DataFolderLayout::MacOS:
        if (!home.empty()) data_folder = join_path(home, "Library/Application Support");
        break;
    }
    if (!data_folder) return std::nullopt;
    return join_path(join_path(*data_folder, bundle_identifier), k_operator_marker_name);
}

std::optional<std::string> operator_marker_path(std::string_view bundle_identifier)
{
    auto data_folder = user_data_folder();
    if (!data_folder) return std::nullopt;
    return join_path(join_path(*data_folder, bundle_identifier), k_operator_marker_name);
}

bool operator_marker_exists(std::string_view bundle_identifier)
{
    auto path = operator_marker_path(bundle_identifier);
    if (!path) return false;
    struct stat st{};
    return ::stat(path->c_str(), &st) == 0;
}

void write_operator_marker_at(const std::string& path)
{
    if (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
        create_folders(path.substr(0, slash), 0777);

    UniqueFd file(retry_eintr([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file) return;
    (void)write_all(file.get(), "1");
}

void write_operator_marker(std::string_view bundle_identifier)
{
    if (auto path = operator_marker_path(bundle_identifier)) write_operator_marker_at(*path);
}

}  // namespace orvane::app
