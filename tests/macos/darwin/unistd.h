// Darwin's <unistd.h> additions, from getpeereid(3). Type-check only.
#pragma once
#include_next <unistd.h>
#ifdef __cplusplus
extern "C" {
#endif
int getpeereid(int socket, uid_t* euid, gid_t* egid);
#ifdef __cplusplus
}
#endif
