// Check-only stand-in for the macOS SDK's <mach-o/dyld.h>: the one call used.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 with the path in buf, or -1 with *bufsize set to the size needed.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif
