// Check-only: the C library's <spawn.h>, with the macOS SDK's availability
// of posix_spawn_file_actions_addchdir_np and Darwin's own spawn flag.
#include_next <spawn.h>

#ifndef FQ_MAC_HEADERS_SPAWN_H
#define FQ_MAC_HEADERS_SPAWN_H

#include "availability.h"

#ifdef __cplusplus
extern "C" {
#endif

// Only the descriptors the file actions name reach the child.
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

// Redeclared with the SDK's availability (glibc declares it already).
int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions,
                                         const char* path) __THROW FQ_MACOS(10.15);

#ifdef __cplusplus
}
#endif

#endif
