#include "base/error.hpp"

#include <cstring>

namespace orvane {
namespace {

// strerror_r has two forms: POSIX's (macOS, and glibc without _GNU_SOURCE) returns 0 and fills the buffer;
// GNU's (glibc with _GNU_SOURCE, as C++ compilers set it there) returns the text, which may be a static
// string instead of the buffer. Overloads on the return type take whichever the C library declares.
[[maybe_unused]] const char* strerror_text(int rc, const char* buffer)
{
    return rc == 0 || buffer[0] != '\0' ? buffer : "unknown error";
}
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

}  // namespace

Error os_error(int e)
{
    char buf[256] = {};
    const char* text = strerror_text(strerror_r(e, buf, sizeof buf), buf);
    return Error{(e == EACCES || e == EPERM) ? ErrorKind::PermissionDenied : ErrorKind::Io, text, e};
}

}  // namespace orvane
