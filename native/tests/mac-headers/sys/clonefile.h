// Check-only stand-in for the macOS SDK's <sys/clonefile.h> (clonefile(2)).
#pragma once

#include "../availability.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLONE_NOFOLLOW 0x0001
#define CLONE_NOOWNERCOPY 0x0002

int clonefileat(int src_dirfd, const char* src, int dst_dirfd, const char* dst, int flags)
    FQ_MACOS(10.12);
int fclonefileat(int srcfd, int dst_dirfd, const char* dst, int flags) FQ_MACOS(10.12);

#ifdef __cplusplus
}
#endif
