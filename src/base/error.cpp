#include "base/error.hpp"

#include <cstring>

namespace orvane {

Error os_error(int e)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(e, buf, sizeof buf);
    return Error{(e == EACCES || e == EPERM) ? ErrorKind::PermissionDenied : ErrorKind::Io, text, e};
}

}  // namespace orvane
