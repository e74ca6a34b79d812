#include "app/operator_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/posix_io.hpp"
#include "base/unique_fd.hpp"
#include "base/user_folders.hpp"

namespace orvane::app {

std::optional<std::string> compose_operator_marker_path(FolderLayout layout, std::string_view bundle_identifier,
                                                        const FolderEnvironment& environment)
{
    auto data_folder = compose_data_folder(layout, environment);
    if (!data_folder) return std::nullopt;
    return join_path(join_path(*data_folder, bundle_identifier), k_operator_marker_name);
}

std::optional<std::string> operator_marker_path(std::string_view bundle_identifier)
{
    return compose_operator_marker_path(k_folder_layout, bundle_identifier, folder_environment());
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
        make_folders(path.substr(0, slash), 0777);

    UniqueFd file(retry_eintr([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file) return;
    (void)write_all(file.get(), "1");
}

void write_operator_marker(std::string_view bundle_identifier)
{
    if (auto path = operator_marker_path(bundle_identifier)) write_operator_marker_at(*path);
}

}  // namespace orvane::app
