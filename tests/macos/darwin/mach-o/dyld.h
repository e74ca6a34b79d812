// Darwin's <mach-o/dyld.h>, the part in dyld(3) the launcher uses. Type-check only.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
// Copies the executable's path into buf; -1 (and the size needed in *bufsize) when buf is too small.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
#ifdef __cplusplus
}
#endif
