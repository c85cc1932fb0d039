// Availability as the macOS SDK states it, for the declarations of this
// folder: a use newer than the deployment target, unguarded, is then an
// error under -Werror=unguarded-availability-new. Only clang knows the
// attribute; GCC builds the Darwin file here against these declarations
// without it (fq_tests_darwin), the checks being clang's.
#pragma once

#ifdef __clang__
#define FQ_MACOS(version) __attribute__((availability(macos, introduced = version)))
#else
#define FQ_MACOS(version)
#endif
