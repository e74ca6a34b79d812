/*
 * Keeps a one-byte marker file in the user's data folder and tells whether it exists. Composing
 * the path is separate from reading the environment, so the composer depends on its arguments
 * alone. The writer and the existence check get their path from the same function and therefore
 * agree while the environment stays the same. Trouble is not reported: the writer simply returns,
 * and the check answers false.
 */
#include "lib/operator_marker.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/unique_fd.hpp"

namespace orvane::app {
namespace {

// Adds a slash only when `a` does not end in one; an empty `a` gives an absolute path.
std::string join(std::string_view a, std::string_view b)
{
    std::string out(a);
    if (out.empty() || out.back() != '/') out += '/';
    out += b;
    return out;
}

// mkdir -p with `mode` for each folder it creates. Failures are left for the open that follows to meet.
void create_folders(const std::string& folder, mode_t mode)
{
    // Starts at 1 to skip the root slash: "/a/b" makes "/a", then "/a/b". A folder that already
    // exists only makes mkdir fail, which is ignored.
    for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        std::string prefix = folder.substr(0, slash);
        if (!prefix.empty()) ::mkdir(prefix.c_str(), mode);
        // Tested after mkdir so that the full path is created too, and before the step, where npos
        // + 1 would wrap to 0 and restart the search.
        if (slash == std::string::npos) break;
    }
}

}  // namespace

// With the Xdg layout, home "/home/u" and no XDG value, the marker lies in "/home/u/.local/share/"
// plus the identifier. Returns nothing when the home is needed but empty.
std::optional<std::string> compose_operator_marker_path(DataFolderLayout layout, std::string_view bundle_identifier,
                                                        std::string_view home, std::string_view xdg_data_home)
{
    std::string data_folder;
    switch (layout) {
    case DataFolderLayout::Xdg:
        // The base-directory rules ignore a relative XDG_DATA_HOME.
        if (!xdg_data_home.empty() && xdg_data_home.front() == '/') {
            data_folder = std::string(xdg_data_home);
        } else {
            if (home.empty()) return std::nullopt;
            data_folder = join(home, ".local/share");
        }
        break;
    case DataFolderLayout::MacOS:
        if (home.empty()) return std::nullopt;
        data_folder = join(home, "Library/Application Support");
        break;
    }
    return join(join(data_folder, bundle_identifier), k_operator_marker_name);
}

std::optional<std::string> home_directory()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 for no fixed limit, hence the starting size of 16384.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    // ERANGE means the buffer was too small. It doubles up to 1 MiB, which takes six steps from
    // 16384, and the last size is still tried.
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A result of 0 with a null `found` means that the user has no password entry.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::string> operator_marker_path(std::string_view bundle_identifier)
{
    std::string xdg;
    if constexpr (k_data_folder_layout == DataFolderLayout::Xdg) {
        if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr) xdg = value;
        // An absolute value settles the path here, so the marker works even when no home directory
        // can be found.
        if (!xdg.empty() && xdg.front() == '/')
            return compose_operator_marker_path(k_data_folder_layout, bundle_identifier, {}, xdg);
    }
    auto home = home_directory();
    if (!home) return std::nullopt;
    return compose_operator_marker_path(k_data_folder_layout, bundle_identifier, *home, xdg);
}

bool operator_marker_exists(std::string_view bundle_identifier)
{
    auto path = operator_marker_path(bundle_identifier);
    if (!path) return false;
    struct stat st{};
    // Only presence counts; the content is never read.
    return ::stat(path->c_str(), &st) == 0;
}

void write_operator_marker_at(const std::string& path)
{
    // A file directly under the root has no folder to create. The process's umask narrows the
    // 0777.
    if (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
        create_folders(path.substr(0, slash), 0777);

    int fd;
    do {
        // O_TRUNC makes a repeated write replace the old byte, so the file does not grow with each
        // admin page load.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    UniqueFd file(fd);

    const char one = '1';
    ssize_t written;
    do {
        written = ::write(file.get(), &one, 1);
    } while (written < 0 && errno == EINTR);
}

void write_operator_marker(std::string_view bundle_identifier)
{
    if (auto path = operator_marker_path(bundle_identifier)) write_operator_marker_at(*path);
}

}  // namespace orvane::app
