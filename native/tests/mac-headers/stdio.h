// Check-only: the C library's <stdio.h>, plus what the macOS SDK's
// <stdio.h> adds and glibc lacks (rename(2)'s renameatx_np).
#include_next <stdio.h>

#ifndef FQ_MAC_HEADERS_STDIO_H
#define FQ_MAC_HEADERS_STDIO_H

#include "availability.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004

int renameatx_np(int fromfd, const char* from, int tofd, const char* to, unsigned int flags)
    FQ_MACOS(10.12);

#ifdef __cplusplus
}
#endif

#endif
