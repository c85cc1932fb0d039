// Check-only stand-in for the macOS SDK's <sys/xattr.h> (removexattr(2)):
// Darwin's forms take an options argument that glibc's lack.
#pragma once

#include <errno.h>
#include <stddef.h>

#include "../availability.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XATTR_NOFOLLOW 0x0001

// <sys/errno.h> on macOS: the attribute is not there.
#ifndef ENOATTR
#define ENOATTR 93
#endif

int removexattr(const char* path, const char* name, int options) FQ_MACOS(10.4);
int fremovexattr(int fd, const char* name, int options) FQ_MACOS(10.4);

#ifdef __cplusplus
}
#endif
