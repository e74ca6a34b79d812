// Darwin's <stdio.h> additions, from rename(2). Type-check only.
#pragma once
#include_next <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif
int renamex_np(const char* from, const char* to, unsigned int flags);
int renameatx_np(int fromfd, const char* from, int tofd, const char* to, unsigned int flags);
#ifdef __cplusplus
}
#endif
// glibc's <stdio.h> has Linux's renameat2 flags; Darwin has none of them.
#undef RENAME_NOREPLACE
#undef RENAME_EXCHANGE
#undef RENAME_WHITEOUT
#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004
