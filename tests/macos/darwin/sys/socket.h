// Darwin's <sys/socket.h> differs from Linux's where the instance guard branches. Type-check only.
#pragma once
// Darwin has none of these flags. glibc declares each as an enumerator and a macro of the same name; the
// enumerators are renamed out of the way and the macros removed, so that a test for them (guard.cpp's)
// takes Darwin's branch and a use outside such a test is an undeclared identifier.
#define SOCK_CLOEXEC orvane_linux_SOCK_CLOEXEC
#define SOCK_NONBLOCK orvane_linux_SOCK_NONBLOCK
#define MSG_NOSIGNAL orvane_linux_MSG_NOSIGNAL
#include_next <sys/socket.h>
#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#undef MSG_NOSIGNAL
// socket(2): a socket option that turns SIGPIPE into EPIPE for that socket.
#define SO_NOSIGPIPE 0x1022
