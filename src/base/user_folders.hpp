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

// Per-user application data: $XDG_DATA_HOME or <home>/.local/share; on macOS <home>/Library/Application
// Support.
std::optional<std::string> user_data_folder();

// Per-user caches: $XDG_CACHE_HOME or <home>/.cache; on macOS <home>/Library/Caches.
std::optional<std::string> user_cache_folder();

// The downloads folder named by an xdg-user-dirs file's text (XDG_DOWNLOAD_DIR="$HOME/..." or an absolute
// path), or nullopt when the text names none or names the home folder itself (which means "disabled").
std::optional<std::string> parse_user_dirs_download(std::string_view user_dirs_text, std::string_view home);

// The user's downloads folder: on Linux the one ~/.config/user-dirs.dirs (or $XDG_CONFIG_HOME's) names,
// on macOS <home>/Downloads; nullopt when there is none, and callers fall back to the home folder.
std::optional<std::string> user_download_folder();

}  // namespace orvane
