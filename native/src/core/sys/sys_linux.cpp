// The OS layer on Linux: its fast paths, each falling back to the portable
// call (posix.h) where this kernel, this C library or this file system
// refuses it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "posix.h"

namespace fq::sys {

int open_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  read_end = Fd(p[0]);
  write_end = Fd(p[1]);
  return 0;
}

// Larger pipes mean fewer wake-ups for a child that writes a lot; a refusal
// (the per-user pipe limit) just leaves the default size.
void widen_pipe(int fd) { (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kWidePipeSize)); }

// Asks for transparent huge pages over the whole 2 MiB pages inside
// [p, p + n), before they are first touched: a capture of hundreds of MiB
// then takes a few hundred page faults instead of a hundred thousand.
void hint_huge_pages(const void* p, size_t n) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (n < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// glibc's posix_spawn reports a failed chdir or exec from the child, and
// changes the child's directory as one more file action.
int spawn(pid_t& pid, const char* program, char* const argv[], char* const envp[], int out_fd,
          int err_fd, const char* cwd) {
  posix::StreamActions actions(out_fd, err_fd);
  posix::OwnGroup group;
  int rc = actions.error() != 0 ? actions.error() : group.error();
  if (rc == 0 && cwd != nullptr) rc = posix_spawn_file_actions_addchdir_np(actions.get(), cwd);
  if (rc == 0) rc = ::posix_spawn(&pid, program, actions.get(), group.get(), argv, envp);
  return rc;
}

std::unique_ptr<ExitWatch> watch_exit(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);  // close-on-exec by definition
  if (fd >= 0) return std::make_unique<posix::DescriptorExitWatch>(Fd(static_cast<int>(fd)));
#endif
  return posix::watch_exit(pid);  // a kernel before 5.3
}

int copy_bytes(int in, int out, off_t size) {
  off_t total = 0;
  for (;;) {
    if (size > 0 && total >= size) return 0;
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) {
        // Refused here: the rest by read and write, from the same offsets.
        return posix::copy_bytes(in, out, size > 0 ? size - total : 0);
      }
      return errno;
    }
    total += n;
  }
}

// The bytes go to an unnamed temporary file (O_TMPFILE) in the destination
// folder, which gets its name by linkat only once complete: linkat never
// replaces a name, and a copy killed half-way leaves nothing at all.
int copy_into_new(int src, off_t size, mode_t mode, int dst_dir, const char* name,
                  std::optional<mode_t> umask) {
  Fd out(::openat(dst_dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode | 0200));
  if (!out) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return kNoFastPath;
    return errno;
  }
  int err = copy_bytes(src, out.get(), size);
  // The creation mask may have taken bits away (and 0200 was added).
  if (err == 0 && (!umask || ((mode | 0200) & ~*umask) != mode) && ::fchmod(out.get(), mode) != 0) {
    err = errno;
  }
  if (err != 0) return err;
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out.get());
  if (::linkat(AT_FDCWD, proc, dst_dir, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  err = errno;
  if (err != ENOENT || ::access("/proc/self/fd", X_OK) == 0) return err;
  // No /proc mounted: nothing can name the file.
  if (::lseek(src, 0, SEEK_SET) < 0) return errno;
  return kNoFastPath;
}

namespace {

// "This file system keeps no extended attributes."
bool no_attributes(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The whole of a list or value whose size can change between asking and
// reading (ERANGE): `get(buffer, size)` as flistxattr and fgetxattr answer.
template <typename Get>
ssize_t read_sized(std::vector<char>& out, Get get) {
  for (;;) {
    const ssize_t need = get(nullptr, 0);
    if (need <= 0) return need;
    out.resize(static_cast<size_t>(need));
    const ssize_t got = get(out.data(), out.size());
    if (got >= 0 || errno != ERANGE) return got;
  }
}

}  // namespace

int copy_attributes(int from, int to) {
  std::vector<char> names, value;
  const ssize_t listed = read_sized(names, [&](char* b, size_t n) { return ::flistxattr(from, b, n); });
  if (listed < 0) return no_attributes(errno) ? 0 : errno;
  for (size_t at = 0; at < static_cast<size_t>(listed);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    const ssize_t size = read_sized(value, [&](char* b, size_t n) { return ::fgetxattr(from, name, b, n); });
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return errno;
    }
    if (::fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0) return errno;
  }
  return 0;
}

// No unnamed temporary here: the folder is private until renamed, and
// O_TMPFILE's extra steps (the orphan list, linkat through /proc) cost more
// than the whole copy of a small file.
int copy_into_private(int src, off_t size, mode_t mode, int dst_dir, const char* name,
                      std::optional<mode_t> umask) {
  return posix::copy_into_private(src, size, mode, dst_dir, name, umask, copy_bytes);
}

int rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  return posix::rename_no_replace(from, to);
}

// The kernel shows the mask in /proc/self/status; umask() itself would set
// it, racing with other threads.
std::optional<mode_t> current_umask() {
  Fd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[4096];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  const char* line = std::strstr(buf, "\nUmask:");
  if (line == nullptr) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(line + 7, &end, 8);
  if (end == line + 7) return std::nullopt;
  return static_cast<mode_t>(v & 0777);
}

// Linux file systems as used for home folders tell letter case apart.
bool names_ignore_case() { return false; }

std::optional<std::string> executable_dir() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace fq::sys
