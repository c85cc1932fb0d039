// Check-only stand-in for the macOS SDK's <copyfile.h> (copyfile(3)).
#pragma once

#include <stdint.h>

#include "availability.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _copyfile_state* copyfile_state_t;
typedef uint32_t copyfile_flags_t;

#define COPYFILE_ACL (1 << 0)
#define COPYFILE_STAT (1 << 1)
#define COPYFILE_XATTR (1 << 2)
#define COPYFILE_DATA (1 << 3)

int fcopyfile(int from, int to, copyfile_state_t state, copyfile_flags_t flags) FQ_MACOS(10.5);

#ifdef __cplusplus
}
#endif
