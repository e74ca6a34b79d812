#pragma once
// Where an allowed download is saved. The web view would otherwise write under whatever name the server
// suggests and, when that name is taken, fail and remove the file already there; here every download gets
// a name of its own that no existing file has.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::shell {

// A base name that is safe to create in a folder: '/' and '\' become '_', control characters go, leading
// dots and surrounding blanks go, and it is cut to at most 200 bytes (keeping a short extension and whole
// UTF-8 sequences). An empty result becomes "download". Pure; any thread.
std::string sanitize_download_name(std::string_view suggested);

// Creates an empty file for a download in `folder`: `name` itself, or else "stem (1).ext", "stem (2).ext",
// ... The file is created exclusively, so an existing file is never opened, truncated or replaced, also
// when another download races for the same name. Returns the created file's path.
// Failure: the system's error for the folder, or ErrorKind::Io when 9999 names are taken.
Result<std::string> reserve_download_path(std::string_view folder, std::string_view name);

// The folder downloads go to: `user_download_dir` when not empty, else `home`.
std::string choose_download_folder(std::string_view user_download_dir, std::string_view home);

// Reserves the file a download from a server that suggests `suggested` is saved to: its sanitised name in
// the chosen download folder, or in `home` when that folder cannot take it (missing, read-only). Returns the
// reserved (empty) file's path; failure: the error of the last folder tried.
Result<std::string> reserve_download(std::string_view user_download_dir, std::string_view home,
                                     std::string_view suggested);

// reserve_download in this process user's download folder, falling back to their home folder.
Result<std::string> reserve_user_download(std::string_view suggested);

// For an engine that creates the download's file itself and may refuse a destination that exists
// (WKDownload): the path reserve_download gives, with its empty placeholder removed again before the path
// is handed over. No file of the folder had that name; only a creator racing between this call and the
// engine's could take it first, and the engine then fails the download rather than replace it.
Result<std::string> reserve_download_name(std::string_view user_download_dir, std::string_view home,
                                          std::string_view suggested);
// reserve_download_name in this process user's download folder, falling back to their home folder.
Result<std::string> reserve_user_download_name(std::string_view suggested);

// Removes the file at `path` only while it is still an empty regular file, the placeholder a download
// reserved: a download that failed or is about to write it leaves nothing of ours behind, and anything
// else there (data written meanwhile, a link) stays. An empty path does nothing.
void remove_download_placeholder(const std::string& path);

}  // namespace orvane::shell
