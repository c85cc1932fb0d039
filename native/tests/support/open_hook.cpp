// The test program's openat and openat64: the system call, after the hook
// of open_hook.h for an open of a folder. (The Darwin test program's openat,
// in darwin/kernel.cpp, calls the hook itself.)
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#include "support/open_hook.h"

extern "C" {

void (*fq_test_before_folder_open)(int dir, const char* name) = nullptr;

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (__OPEN_NEEDS_MODE(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if ((flags & O_DIRECTORY) && fq_test_before_folder_open != nullptr) fq_test_before_folder_open(dir, path);
  return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}

int openat64(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (__OPEN_NEEDS_MODE(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return openat(dir, path, flags, mode);
}

}  // extern "C"
