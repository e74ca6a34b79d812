// Darwin's <sys/socket.h> differs from Linux's where the instance guard branches. Type-check only.
#pragma once
#include_next <sys/socket.h>
// Darwin has none of these flags (guard.cpp tests for them).
#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#undef MSG_NOSIGNAL
// socket(2): a socket option that turns SIGPIPE into EPIPE for that socket.
#define SO_NOSIGPIPE 0x1022
