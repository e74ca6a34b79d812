// Darwin's <sys/mount.h>, the file-system statistics of statfs(2). It stands in for glibc's header of the
// same name, which is Linux's mount(2) interface and nothing of Darwin's. Type-check only.
#pragma once
#include <stdint.h>
#include <sys/types.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct {
    int32_t val[2];
} fsid_t;
#define MFSTYPENAMELEN 16
#define MAXPATHLEN 1024
struct statfs {
    uint32_t f_bsize;
    int32_t f_iosize;
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint64_t f_files;
    uint64_t f_ffree;
    fsid_t f_fsid;
    uid_t f_owner;
    uint32_t f_type;
    uint32_t f_flags;
    uint32_t f_fssubtype;
    char f_fstypename[MFSTYPENAMELEN];
    char f_mntonname[MAXPATHLEN];
    char f_mntfromname[MAXPATHLEN];
    uint32_t f_reserved[8];
};
#define MNT_RDONLY 0x00000001
int statfs(const char* path, struct statfs* buf);
int fstatfs(int fd, struct statfs* buf);
#ifdef __cplusplus
}
#endif
