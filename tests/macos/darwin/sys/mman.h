// Darwin's <sys/mman.h> additions, from mmap(2): anonymous mappings, which glibc declares only outside
// strict POSIX mode. Type-check only.
#pragma once
#include_next <sys/mman.h>
#ifndef MAP_ANON
#define MAP_ANON 0x1000
#endif
#ifndef MAP_ANONYMOUS
#define MAP_ANONYMOUS MAP_ANON
#endif
