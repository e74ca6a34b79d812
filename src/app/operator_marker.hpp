#pragma once
// The operator marker: a one-byte file in the application's per-user data folder recording that the admin
// app has been loaded in the main window of this user account. Its only reader is the View menu, at the
// next start. Nothing here reports failures: a marker that cannot be written simply stays absent.

#include <optional>
#include <string>
#include <string_view>

#include "base/user_folders.hpp"

namespace orvane::app {

inline constexpr std::string_view k_operator_marker_name = "operator";

// The marker path from given values, without reading the environment: <data folder>/<identifier>/operator.
// nullopt when the data folder needs a home directory and there is none.
std::optional<std::string> compose_operator_marker_path(FolderLayout layout, std::string_view bundle_identifier,
                                                        const FolderEnvironment& environment);

// compose_operator_marker_path with this build's layout and this process's values: nullopt when no home
// directory (and, on Linux, no XDG_DATA_HOME) can be determined.
std::optional<std::string> operator_marker_path(std::string_view bundle_identifier);

// True when a path was determined and the file system reports an object there, following symbolic
// links. Kind and content are not examined: an empty file or a folder counts.
bool operator_marker_exists(std::string_view bundle_identifier);

// Writes the marker at `path`: creates missing parent folders with mode 0777 and the file with mode 0666
// (both reduced by the umask), truncates an existing file and writes the single byte "1". Interrupted
// writes are retried; every other failure ends the attempt silently.
void write_operator_marker_at(const std::string& path);

// write_operator_marker_at(operator_marker_path(bundle_identifier)) when there is a path.
void write_operator_marker(std::string_view bundle_identifier);

}  // namespace orvane::app
