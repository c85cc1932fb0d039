// The Darwin calls of sys_darwin.cpp answered on Linux as the macOS kernel
// answers them, so that the whole test program can run against the Darwin
// OS file here (fq_tests_darwin). Where the two kernels differ in a way a
// test could silently depend on, these take the macOS side:
// - a clone and an exclusive rename refuse any existing name (EEXIST), and
//   a clone follows a link at the name unless CLONE_NOFOLLOW is given;
// - a clone across file systems is EXDEV;
// - the exit of a child that has already exited, reaped or not, cannot be
//   watched (ESRCH);
// - /proc does not exist, so neither the umask nor the memory figures can
//   be read from it;
// - a name that is not UTF-8 cannot be created (APFS: EILSEQ);
// - an address-space limit below what the process has mapped is refused;
// - POSIX_SPAWN_CLOEXEC_DEFAULT gives the child only the descriptors its
//   file actions name.
// Its openat also serves the test hook of support/open_hook.h.
// The Darwin file is compiled with posix_spawn and posix_spawnattr_init and
// _setflags renamed to the functions below (native/tests/CMakeLists.txt); the /proc
// and UTF-8 rules replace the C library's open and mkdir for the whole test
// program, the other calls exist on Darwin only.
#include <copyfile.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/clonefile.h>
#include <sys/event.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "support/open_hook.h"

namespace {

// ---- File names ---------------------------------------------------------------

bool in_proc(const char* path) {
  return path != nullptr && std::strncmp(path, "/proc", 5) == 0 && (path[5] == '\0' || path[5] == '/');
}

// Whether the bytes are UTF-8 (overlong forms and surrogates refused).
bool utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) n = 1, c = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) n = 2, c = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) n = 3, c = b & 0x07;
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The last component of a path: the name a creation would make.
std::string_view last_name(const char* path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Where a lookup for creation lands when it follows a symbolic link at the
// end of the name, as the macOS kernel's does unless told not to.
bool follow_final_link(int& dir, std::string& name) {
  for (int hops = 0; hops < 32; ++hops) {  // MAXSYMLINKS on macOS
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target - 1);
    if (n < 0) return true;
    target[n] = '\0';
    name = target;
  }
  errno = ELOOP;
  return false;
}

// ---- Spawn attributes carrying POSIX_SPAWN_CLOEXEC_DEFAULT -------------------------

std::mutex spawn_mutex;
std::set<const posix_spawnattr_t*> cloexec_default;

}  // namespace

extern "C" {

// ---- The C library's, with the macOS rules on names ----------------------------------

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (__OPEN_NEEDS_MODE(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (in_proc(path)) return errno = ENOENT, -1;
  if ((flags & O_CREAT) && !utf8(last_name(path))) return errno = EILSEQ, -1;
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (__OPEN_NEEDS_MODE(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return open(path, flags, mode);
}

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
  if (in_proc(path)) return errno = ENOENT, -1;
  if ((flags & O_CREAT) && !utf8(last_name(path))) return errno = EILSEQ, -1;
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

FILE* fopen(const char* path, const char* how) {
  if (in_proc(path)) return errno = ENOENT, nullptr;
  static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
  return real(path, how);
}

FILE* fopen64(const char* path, const char* how) { return fopen(path, how); }

int mkdir(const char* path, mode_t mode) noexcept {
  if (!utf8(last_name(path))) return errno = EILSEQ, -1;
  return static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

int mkdirat(int dir, const char* path, mode_t mode) noexcept {
  if (!utf8(last_name(path))) return errno = EILSEQ, -1;
  return static_cast<int>(::syscall(SYS_mkdirat, dir, path, mode));
}

// XNU refuses an address-space limit below the current map size (EINVAL),
// where Linux takes it; and every macOS process's map holds dyld's shared
// region (on x86_64, SHARED_REGION_SIZE_X86_64), so its size starts in the
// gigabytes where a Linux process's is a few megabytes.
int setrlimit(__rlimit_resource_t resource, const struct rlimit* limit) noexcept {
  if (resource == RLIMIT_AS) {
    long pages = 0;
    char text[64] = {};
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/statm", O_RDONLY | O_CLOEXEC));
    if (fd >= 0) {
      if (::read(fd, text, sizeof text - 1) > 0) pages = std::strtol(text, nullptr, 10);
      ::close(fd);
    }
    constexpr rlim_t kSharedRegion = 0x7FE00000;
    const auto mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + kSharedRegion;
    if (limit->rlim_cur < mapped) return errno = EINVAL, -1;
  }
  return static_cast<int>(::syscall(SYS_prlimit64, 0, resource, limit, nullptr));
}

// ---- Darwin's own calls ---------------------------------------------------------------

int fclonefileat(int src, int dst_dir, const char* dst, int flags) {
  if (flags & ~(CLONE_NOFOLLOW | CLONE_NOOWNERCOPY)) return errno = EINVAL, -1;
  struct stat from {}, into {};
  if (::fstat(src, &from) != 0) return -1;
  if (!S_ISREG(from.st_mode)) return errno = EINVAL, -1;
  int dir = dst_dir;
  std::string name = dst;
  if (!(flags & CLONE_NOFOLLOW) && !follow_final_link(dir, name)) return -1;
  // The directory the name lands in decides the volume.
  const size_t slash = name.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  if (::fstatat(dir, parent.c_str(), &into, 0) != 0) return -1;
  if (into.st_dev != from.st_dev) return errno = EXDEV, -1;
  const int out = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  // All or nothing: a clone that cannot be completed leaves no file.
  int err = 0;
  char buf[65536];
  off_t at = 0;
  for (ssize_t n; err == 0 && (n = ::pread(src, buf, sizeof buf, at)) != 0; at += n) {
    if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) err = errno != 0 ? errno : EIO;
  }
  // The source's bits less setuid and setgid, whatever the creation mask.
  if (err == 0 && ::fchmod(out, from.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) err = errno;
  ::close(out);
  if (err != 0) {
    ::unlinkat(dir, name.c_str(), 0);
    return errno = err, -1;
  }
  return 0;
}

// Files on Linux carry none of Darwin's attributes.
int fremovexattr(int fd, const char*, int) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return errno = ENOATTR, -1;
}

int fcopyfile(int from, int to, copyfile_state_t, copyfile_flags_t flags) {
  if (flags == COPYFILE_XATTR) {
    // Every extended attribute, through Linux's own calls (the names here
    // are Darwin's declarations).
    char names[65536], value[65536];
    const long listed = ::syscall(SYS_flistxattr, from, names, sizeof names);
    if (listed < 0) return errno == EOPNOTSUPP ? (errno = ENOTSUP, -1) : -1;
    for (long at = 0; at < listed; at += static_cast<long>(std::strlen(names + at)) + 1) {
      const long size = ::syscall(SYS_fgetxattr, from, names + at, value, sizeof value);
      if (size < 0 || ::syscall(SYS_fsetxattr, to, names + at, value, size, 0) != 0) return -1;
    }
    return 0;
  }
  if (flags != COPYFILE_DATA) return errno = ENOTSUP, -1;
  char buf[65536];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(from, buf, sizeof buf, at)) != 0; at += n) {
    if (n < 0) return -1;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0) return -1;
      done += w;
    }
  }
  return 0;
}

int renameatx_np(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  if (flags & ~static_cast<unsigned>(RENAME_EXCL | RENAME_SWAP)) return errno = EINVAL, -1;
  unsigned linux_flags = 0;
  if (flags & RENAME_EXCL) linux_flags |= 1;  // RENAME_NOREPLACE
  if (flags & RENAME_SWAP) linux_flags |= 2;  // RENAME_EXCHANGE
  if (::syscall(SYS_renameat2, fromfd, from, tofd, to, linux_flags) == 0) return 0;
  // A file system without the flag says EINVAL here and ENOTSUP on macOS.
  if (errno == EINVAL && linux_flags != 0) errno = ENOTSUP;
  return -1;
}

// A queue is a descriptor that nothing makes readable until a process's
// exit is registered on it.
int kqueue(void) { return ::eventfd(0, EFD_CLOEXEC); }

// One EVFILT_PROC/NOTE_EXIT registration: the queue's descriptor becomes
// the child's pidfd, which polls readable once the child has exited.
int kevent(int kq, const struct kevent* changes, int nchanges, struct kevent*, int nevents,
           const struct timespec*) {
  if (nchanges != 1 || nevents != 0 || changes[0].filter != EVFILT_PROC ||
      changes[0].flags != EV_ADD || changes[0].fflags != NOTE_EXIT) {
    return errno = EINVAL, -1;
  }
  const auto pid = static_cast<pid_t>(changes[0].ident);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;  // ESRCH: no such process (a reaped child)
  siginfo_t info{};
  constexpr auto kByPidfd = static_cast<idtype_t>(3);  // P_PIDFD, Linux 5.4
  if (::waitid(kByPidfd, static_cast<id_t>(pidfd), &info,
               WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
    ::close(pidfd);
    return errno = ESRCH, -1;  // already exited: macOS refuses the zombie too
  }
  const int rc = ::dup3(pidfd, kq, O_CLOEXEC);
  ::close(pidfd);
  return rc < 0 ? -1 : 0;
}

// The path the program was started by, as the kernel recorded it.
int _NSGetExecutablePath(char* buf, uint32_t* size) {
  const auto path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (path == nullptr) return -1;
  const size_t need = std::strlen(path) + 1;
  if (need > *size) {
    *size = static_cast<uint32_t>(need);
    return -1;
  }
  std::memcpy(buf, path, need);
  return 0;
}

int fq_darwin_spawnattr_init(posix_spawnattr_t* attr) {
  {
    const std::lock_guard<std::mutex> lock(spawn_mutex);
    cloexec_default.erase(attr);
  }
  return ::posix_spawnattr_init(attr);
}

int fq_darwin_spawnattr_setflags(posix_spawnattr_t* attr, short flags) {
  {
    const std::lock_guard<std::mutex> lock(spawn_mutex);
    if (flags & POSIX_SPAWN_CLOEXEC_DEFAULT) cloexec_default.insert(attr);
    else cloexec_default.erase(attr);
  }
  return ::posix_spawnattr_setflags(attr, static_cast<short>(flags & ~POSIX_SPAWN_CLOEXEC_DEFAULT));
}

int fq_darwin_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  bool only_named = false;
  {
    const std::lock_guard<std::mutex> lock(spawn_mutex);
    only_named = attr != nullptr && cloexec_default.erase(attr) == 1;
  }
  if (!only_named) return ::posix_spawn(pid, path, actions, attr, argv, envp);
  // The file actions here name only the three standard descriptors: every
  // other one is closed in the child, as Darwin does for this flag.
  posix_spawn_file_actions_t own;
  posix_spawn_file_actions_t* with_close = const_cast<posix_spawn_file_actions_t*>(actions);
  if (with_close == nullptr) {
    if (int rc = ::posix_spawn_file_actions_init(&own)) return rc;
    with_close = &own;
  }
  int rc = ::posix_spawn_file_actions_addclosefrom_np(with_close, 3);
  if (rc == 0) rc = ::posix_spawn(pid, path, with_close, attr, argv, envp);
  if (with_close == &own) ::posix_spawn_file_actions_destroy(&own);
  return rc;
}

}  // extern "C"
