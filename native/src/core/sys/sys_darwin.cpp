// The OS layer on macOS. Darwin's own calls where one of them does the job in
// a single step; each falls back to the plain-POSIX form (posix.h) when the
// system or the file system refuses it at run time. The rest of sys.h
// (descriptors, error texts, the write loop) comes from sys_posix.cpp.
#include <copyfile.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <stdio.h>  // renameatx_np
#include <sys/clonefile.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "posix.h"
#include "sys.h"

namespace fq::sys {
namespace {

// "This file system has no such operation", as opposed to the operation
// failing. ENOTSUP and EOPNOTSUPP are distinct values on macOS, and file
// systems do not agree on which one they answer.
bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// Destroys the spawn attributes and file actions on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  int init_error;
  SpawnSetup() {
    init_error = posix_spawnattr_init(&attr);
    if (init_error == 0 && (init_error = posix_spawn_file_actions_init(&actions)) != 0) {
      posix_spawnattr_destroy(&attr);
    }
  }
  ~SpawnSetup() {
    if (init_error != 0) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Whether the child has already exited, leaving it waitable (WNOWAIT).
bool has_exited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return false;
  }
  return info.si_pid == pid;
}

// Gives a fresh clone exactly the permission bits `mode` (the clone has the
// source's, less setuid and setgid) and drops the quarantine mark the clone
// copied with the other extended attributes: files cloned out of a
// downloaded app must not reach the user's folder marked as downloaded.
// 0 or errno.
int finish_clone(int dst_dir, const char* name, mode_t mode) {
  Fd clone(::openat(dst_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!clone) return errno;
  struct stat st {};
  if (::fstat(clone.get(), &st) != 0) return errno;
  if ((st.st_mode & 07777) != mode && ::fchmod(clone.get(), mode) != 0) return errno;
  if (::fremovexattr(clone.get(), "com.apple.quarantine", 0) != 0 && errno != ENOATTR) return errno;
  return 0;
}

}  // namespace

// macOS makes no pipe close-on-exec in one call: the portable pipe() +
// FD_CLOEXEC leaves a moment in
// which another thread's spawn could inherit the ends; spawn() below closes
// that gap on its side by passing only the descriptors it names.
int open_pipe(Fd& read_end, Fd& write_end) { return posix::open_pipe(read_end, write_end); }

// macOS has no call that sizes a pipe or asks for huge pages for ordinary
// memory; both stay hints that change nothing here.
void widen_pipe(int) {}
void hint_huge_pages(const void*, size_t) {}

int spawn(pid_t& pid, const char* program, char* const argv[], char* const envp[], int out_fd,
          int err_fd, const char* cwd) {
  SpawnSetup s;
  if (s.init_error != 0) return s.init_error;
  // The child gets its three standard descriptors and nothing else open in
  // this process, whatever another thread opened meanwhile without
  // close-on-exec.
  int rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETPGROUP);
  // The leader of a new process group, so that the whole group can be signalled.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  // Standard input reads end-of-file at once; a discarded standard error
  // shares the same descriptor of /dev/null.
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null",
                                          err_fd < 0 ? O_RDWR : O_RDONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, out_fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, err_fd < 0 ? 0 : err_fd, 2);
  if (rc == 0 && cwd != nullptr) rc = posix_spawn_file_actions_addchdir_np(&s.actions, cwd);
  // Darwin's posix_spawn is one system call: a failed chdir or exec comes
  // back here as its errno, with no child left behind.
  if (rc == 0) rc = ::posix_spawn(&pid, program, &s.actions, &s.attr, argv, envp);
  return rc;
}

// A kqueue holding one EVFILT_PROC/NOTE_EXIT registration: the queue's own
// descriptor polls readable once the event is pending, and reading it is
// never needed, so the child stays a zombie for its owner to reap.
std::unique_ptr<ExitWatch> watch_exit(pid_t pid) {
  Fd queue(::kqueue());
  if (queue) {
    struct kevent change;
    EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
    int rc;
    while ((rc = ::kevent(queue.get(), &change, 1, nullptr, 0, nullptr)) < 0 && errno == EINTR) {
    }
    // The kernel reports only exits that happen after the registration: a
    // child that is already a zombie is refused (ESRCH) or, while it is
    // exiting, accepted without the event ever firing. Either way the
    // portable watch, which sees an exit that has already happened, takes over.
    if (rc == 0 && !has_exited(pid)) return std::make_unique<posix::DescriptorExitWatch>(std::move(queue));
  }
  return posix::watch_exit(pid);
}

int copy_bytes(int in, int out, off_t size) {
  // fcopyfile copies whole files; it is used only where "from the current
  // offsets" means from the start, so its own handling of offsets never
  // matters.
  if (::lseek(in, 0, SEEK_CUR) == 0 && ::lseek(out, 0, SEEK_CUR) == 0) {
    if (::fcopyfile(in, out, nullptr, COPYFILE_DATA) == 0) return 0;
    const int err = errno;
    if (!unsupported(err)) return err;
    // Nothing was copied: both offsets are put back for the portable loop.
    if (::lseek(in, 0, SEEK_SET) != 0 || ::lseek(out, 0, SEEK_SET) != 0 ||
        ::ftruncate(out, 0) != 0) {
      return errno;
    }
  }
  return posix::copy_bytes(in, out, size);
}

int copy_into_new(int src, off_t, mode_t mode, int dst_dir, const char* name, std::optional<mode_t>) {
  // A clone appears under its name complete or not at all, shares the
  // source's blocks (APFS) and takes no time for any size. Without
  // CLONE_NOFOLLOW the kernel resolves `name` following a symbolic link at
  // its end, and would make the clone wherever a dangling link points:
  // with it, any entry of that name, a link included, is EEXIST.
  if (::fclonefileat(src, dst_dir, name, CLONE_NOFOLLOW) != 0) {
    const int err = errno;
    // Another file system (HFS+, FAT, a network volume) or another volume:
    // the caller copies through a named temporary instead.
    if (unsupported(err) || err == EXDEV) return kNoFastPath;
    return err;
  }
  if (finish_clone(dst_dir, name, mode) == 0) return 0;
  // A clone that cannot be made exactly what was asked for is not left
  // behind: the caller's byte copy brings neither attributes nor old bits.
  (void)::unlinkat(dst_dir, name, 0);
  return kNoFastPath;
}

// copyfile(3): COPYFILE_XATTR copies every extended attribute, the Finder's
// tags and comment among them. A volume that keeps none has none to copy.
int copy_attributes(int from, int to) {
  if (::fcopyfile(from, to, nullptr, COPYFILE_XATTR) == 0) return 0;
  const int err = errno;
  return unsupported(err) ? 0 : err;
}

// A clone is as fast here as anywhere; where there is none, the bytes.
int copy_into_private(int src, off_t size, mode_t mode, int dst_dir, const char* name,
                      std::optional<mode_t> umask) {
  const int err = copy_into_new(src, size, mode, dst_dir, name, umask);
  if (err != kNoFastPath) return err;
  if (::lseek(src, 0, SEEK_SET) != 0) return errno;
  return posix::copy_into_private(src, size, mode, dst_dir, name, umask, copy_bytes);
}

int rename_no_replace(const char* from, const char* to) {
  if (::renameatx_np(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCL) == 0) return 0;
  const int err = errno;
  // A file system without the exclusive rename (some network and FAT
  // volumes) refuses the flag; the portable way still never replaces.
  if (!unsupported(err)) return err;
  return posix::rename_no_replace(from, to);
}

// umask() cannot be read without being set, which would race with the
// threads creating files meanwhile; the clone path does not need it.
std::optional<mode_t> current_umask() { return std::nullopt; }

// APFS and HFS+ as macOS formats them by default find a name whatever its
// case.
bool names_ignore_case() { return true; }

std::optional<std::string> executable_dir() {
  std::vector<char> path(PATH_MAX);
  uint32_t size = static_cast<uint32_t>(path.size());
  if (::_NSGetExecutablePath(path.data(), &size) != 0) {
    path.resize(size);  // the size it needs, told by the failed call
    if (::_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  }
  // The path may hold links and "." or ".." as the program was started;
  // the directory is the real one.
  char* real = ::realpath(path.data(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string dir(real);
  std::free(real);
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  dir.resize(slash == 0 ? 1 : slash);
  return dir;
}

}  // namespace fq::sys
