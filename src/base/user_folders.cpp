#include "base/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/ascii.hpp"

namespace orvane {
namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

std::optional<std::string> home_folder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no figure, hence 16384. Each ERANGE doubles the buffer, so
    // six doublings reach 1048576; if even that is too small, the loop ends with rc still ERANGE
    // and the result is nullopt.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    // pw_dir points into buffer, so the text must be copied before buffer is destroyed.
    return std::string(found->pw_dir);
}

std::string join_path(std::string_view a, std::string_view b)
{
    std::string out(a);
    if (!out.empty() && out.back() != '/') out += '/';
    out += b;
    return out;
}

std::optional<std::string> compose_base_folder(std::string_view xdg_value, std::string_view home,
                                               std::string_view fallback)
{
    if (absolute(xdg_value)) return std::string(xdg_value);
    if (home.empty()) return std::nullopt;
    return join_path(home, fallback);
}

FolderEnvironment folder_environment()
{
    FolderEnvironment values{.xdg_data_home = environment("XDG_DATA_HOME"),
                             .xdg_cache_home = environment("XDG_CACHE_HOME")};
    if (k_folder_layout != FolderLayout::Xdg || !absolute(values.xdg_data_home) || !absolute(values.xdg_cache_home))
        values.home = home_folder().value_or("");
    return values;
}

std::optional<std::string> compose_data_folder(FolderLayout layout, const FolderEnvironment& environment)
{
    switch (layout) {
    case FolderLayout::Xdg: return compose_base_folder(environment.xdg_data_home, environment.home, ".local/share");
    case FolderLayout::MacOS: return compose_base_folder("", environment.home, "Library/Application Support");
    }
    return std::nullopt;
}

std::optional<std::string> compose_cache_folder(FolderLayout layout, const FolderEnvironment& environment)
{
    switch (layout) {
    case FolderLayout::Xdg: return compose_base_folder(environment.xdg_cache_home, environment.home, ".cache");
    case FolderLayout::MacOS: return compose_base_folder("", environment.home, "Library/Caches");
    }
    return std::nullopt;
}

std::optional<std::string> parse_user_dirs_download(std::string_view text, std::string_view home)
{
    std::optional<std::string> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trim_ascii_whitespace(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
        if (!line.starts_with(key)) continue;
        line = trim_ascii_whitespace(line.substr(key.size()));
        if (!line.starts_with('=')) continue;
        line = trim_ascii_whitespace(line.substr(1));
        // A lone quote is both front and back; without the size test, size() - 2 would wrap
        // around.
        if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
        line = line.substr(1, line.size() - 2);

        // The file's own grammar: "$HOME/relative" or an absolute path, with \ escaping the next byte.
        std::string value;
        std::string_view rest = line;
        if (rest.starts_with("$HOME")) {
            if (home.empty()) continue;
            value = std::string(home);
            rest.remove_prefix(5);
        } else if (!absolute(rest)) {
            continue;
        }
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
            value += rest[i];
        }
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        // Home is trimmed like value, so /home/u/ and /home/u compare equal. A line naming home
        // clears found, cancelling a folder named by an earlier line.
        std::string home_text(home);
        while (home_text.size() > 1 && home_text.back() == '/') home_text.pop_back();
        found = value == home_text ? std::nullopt : std::optional<std::string>(value);  // the last line wins
    }
    return found;
}

std::optional<std::string> user_download_folder()
{
    auto home = home_folder();
#if defined(__APPLE__)
    if (!home) return std::nullopt;
    return join_path(*home, "Downloads");
#else
    // Without a home this still succeeds when XDG_CONFIG_HOME is absolute; the parser then skips
    // $HOME entries and accepts absolute ones.
    auto config = compose_base_folder(environment("XDG_CONFIG_HOME"), home.value_or(""), ".config");
    if (!config) return std::nullopt;
    std::ifstream file(join_path(*config, "user-dirs.dirs"));
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return parse_user_dirs_download(text.str(), home.value_or(""));
#endif
}

}  // namespace orvane
