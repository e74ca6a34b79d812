#pragma once
// Where this process's user keeps things: the home folder, the per-user data and cache homes, and the
// downloads folder. Every layer asks here, so that HOME, the XDG variables and the user database are read
// by one set of rules.

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// HOME when set and not empty, else the home directory of the process's user in the user database when
// that is not empty, else nullopt. Any thread (getpwuid_r).
std::optional<std::string> home_folder();

// `a` and `b` joined by exactly one '/' (none added when `a` is empty or already ends with one).
std::string join_path(std::string_view a, std::string_view b);

// A base folder under the base-directory rules, from given values: `xdg_value` when it is absolute
// (relative values are ignored), else <home>/<fallback>; nullopt when that needs a home and there is none.
std::optional<std::string> compose_base_folder(std::string_view xdg_value, std::string_view home,
                                               std::string_view fallback);

// How a platform lays out the per-user data and cache folders.
enum class FolderLayout {
    Xdg,    // $XDG_DATA_HOME and $XDG_CACHE_HOME when absolute, else <home>/.local/share and <home>/.cache
    MacOS,  // <home>/Library/Application Support and <home>/Library/Caches
};

// This build's layout.
#if defined(__APPLE__)
inline constexpr FolderLayout k_folder_layout = FolderLayout::MacOS;
#else
inline constexpr FolderLayout k_folder_layout = FolderLayout::Xdg;
#endif

// What the per-user folders are composed from. An empty value is an unknown one.
struct FolderEnvironment {
    std::string home;
    std::string xdg_data_home;
    std::string xdg_cache_home;
};

// This process's values: XDG_DATA_HOME and XDG_CACHE_HOME as set, and home_folder() only when a folder of
// this build's layout needs it, so that the user database is not read for nothing.
FolderEnvironment folder_environment();

// The per-user application data folder under `layout`, from given values; nullopt when it needs a home
// and there is none.
std::optional<std::string> compose_data_folder(FolderLayout layout, const FolderEnvironment& environment);

// The per-user cache folder under `layout`, likewise.
std::optional<std::string> compose_cache_folder(FolderLayout layout, const FolderEnvironment& environment);

// The downloads folder named by an xdg-user-dirs file's text (XDG_DOWNLOAD_DIR="$HOME/..." or an absolute
// path), or nullopt when the text names none or names the home folder itself (which means "disabled").
std::optional<std::string> parse_user_dirs_download(std::string_view user_dirs_text, std::string_view home);

// The user's downloads folder: on Linux the one ~/.config/user-dirs.dirs (or $XDG_CONFIG_HOME's) names,
// on macOS <home>/Downloads; nullopt when there is none, and callers fall back to the home folder.
std::optional<std::string> user_download_folder();

}  // namespace orvane
