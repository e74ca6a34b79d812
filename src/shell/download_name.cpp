#include "shell/download_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix_io.hpp"
#include "base/unique_fd.hpp"
#include "base/user_folders.hpp"

namespace orvane::shell {
namespace {

constexpr std::size_t k_max_name_bytes = 200;
constexpr std::size_t k_max_kept_extension = 16;
constexpr int k_max_suffix = 9999;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Splits at the last '.' that is not the first character: "a.tar.gz" -> "a.tar", ".gz".
std::pair<std::string_view, std::string_view> split_extension(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested)
{
    std::string name;
    name.reserve(suggested.size());
    for (char c : suggested) {
        if (c == '/' || c == '\\')
            name += '_';
        else if (!is_control(static_cast<unsigned char>(c)))
            name += c;
    }
    std::size_t begin = 0;
    while (begin < name.size() && (name[begin] == '.' || is_blank(name[begin]))) ++begin;
    std::size_t end = name.size();
    while (end > begin && is_blank(name[end - 1])) --end;
    name = name.substr(begin, end - begin);

    if (name.size() > k_max_name_bytes) {
        auto [stem, extension] = split_extension(name);
        if (extension.size() > k_max_kept_extension) {
            stem = name;
            extension = {};
        }
        std::string cut(cut_utf8(stem, k_max_name_bytes - extension.size()));
        cut += extension;
        name = std::move(cut);
        while (!name.empty() && is_blank(name.back())) name.pop_back();
    }
    if (name.empty()) name = "download";
    return name;
}

Result<std::string> reserve_download_path(std::string_view folder, std::string_view name)
{
    std::string base(folder);
    if (base.empty() || base.back() != '/') base += '/';
    auto [stem, extension] = split_extension(name);

    for (int n = 0; n <= k_max_suffix; ++n) {
        std::string path = base;
        if (n == 0) {
            path += name;
        } else {
            path += stem;
            path += " (" + std::to_string(n) + ")";
            path += extension;
        }
        const int fd = retry_eintr(
            [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666); });
        if (fd >= 0) {
            UniqueFd owned(fd);
            return path;
        }
        if (errno != EEXIST) return fail_errno();
    }
    return fail(ErrorKind::Io, "no free name for the download \"" + std::string(name) + "\"");
}

std::string choose_download_folder(std::string_view user_download_dir, std::string_view home)
{
    return std::string(user_download_dir.empty() ? home : user_download_dir);
}

Result<std::string> reserve_download(std::string_view user_download_dir, std::string_view home,
                                     std::string_view suggested)
{
    const std::string folder = choose_download_folder(user_download_dir, home);
    const std::string name = sanitize_download_name(suggested);
    auto reserved = reserve_download_path(folder, name);
    if (!reserved && folder != home) reserved = reserve_download_path(home, name);
    return reserved;
}

Result<std::string> reserve_user_download(std::string_view suggested)
{
    return reserve_download(user_download_folder().value_or(""), home_folder().value_or(""), suggested);
}

Result<std::string> reserve_download_name(std::string_view user_download_dir, std::string_view home,
                                          std::string_view suggested)
{
    auto reserved = reserve_download(user_download_dir, home, suggested);
    if (reserved) remove_download_placeholder(*reserved);
    return reserved;
}

Result<std::string> reserve_user_download_name(std::string_view suggested)
{
    return reserve_download_name(user_download_folder().value_or(""), home_folder().value_or(""), suggested);
}

void remove_download_placeholder(const std::string& path)
{
    struct stat st{};
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path.c_str());
}

}  // namespace orvane::shell
