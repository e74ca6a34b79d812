#pragma once
// Errors as values: every fallible operation returns Result<T>. An Error carries a kind, for callers
// that branch on it, and the system's own message text, which is what users and tests see.

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

namespace orvane {

enum class ErrorKind {
    Io,                // a file-system or operating-system call failed (sys_errno says which)
    PermissionDenied,  // an Io failure the caller treats specially (privileged move)
    Parse,             // text that does not parse (URL, version, date, JSON, Base64)
    Config,            // a build or updater setting that is not acceptable
    Network,           // no HTTP response arrived
    Http,              // an HTTP response that is not acceptable
    Manifest,          // an update manifest that is not valid
    Signature,         // minisign verification
    Archive,           // gzip/tar reading or unpacking
    Stopped,           // the owner asked the work to stop before it was done
    Other,
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string message;
    int sys_errno = 0;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message, int sys_errno = 0)
{
    return std::unexpected(Error{kind, std::move(message), sys_errno});
}

// The operating system's error text for errno value `e`, as strerror gives it
// (permission-denied errors get ErrorKind::PermissionDenied).
Error os_error(int e);
inline std::unexpected<Error> fail_errno(int e = errno) { return std::unexpected(os_error(e)); }

}  // namespace orvane
