// Darwin's <crt_externs.h>, from environ(7): the environment for code in a shared library, which has no
// direct access to `environ`. Type-check only.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
char*** _NSGetEnviron(void);
#ifdef __cplusplus
}
#endif
