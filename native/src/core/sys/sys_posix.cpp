// What every system shares, and the portable fallbacks (posix.h). Built in
// every configuration; with FQ_SYS_PLAIN_POSIX (the plain-POSIX build) it
// also serves the whole of sys.h by the fallbacks alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "posix.h"

namespace fq::sys {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// strerror_r comes in two forms: the XSI one returns 0 and fills the buffer,
// the GNU one returns the text (in the buffer or a static string). Which
// one a system declares depends on its feature macros, so both are taken.
[[maybe_unused]] const char* strerror_text(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

// dup2 that also works when the descriptor is already the target: dup2 then
// leaves it alone, close-on-exec flag included, so the flag is cleared.
int place(int fd, int target) {
  if (fd == target) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  return ::dup2(fd, target) < 0 ? -1 : 0;
}

}  // namespace

std::string error_description(int err) {
  char buf[256];
  buf[0] = '\0';
  const char* text = strerror_text(::strerror_r(err, buf, sizeof buf), buf);
  return text != nullptr && *text != '\0' ? std::string(text) : "Unknown error " + std::to_string(err);
}

int write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // nothing accepted: give up rather than spin
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

namespace posix {

int open_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe(p) != 0) return errno;
  Fd r(p[0]), w(p[1]);
  if (::fcntl(p[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(p[1], F_SETFD, FD_CLOEXEC) != 0) return errno;
  read_end = std::move(r);
  write_end = std::move(w);
  return 0;
}

StreamActions::StreamActions(int out_fd, int err_fd) {
  error_ = posix_spawn_file_actions_init(&actions_);
  if (error_ != 0) return;
  initialized_ = true;
  // Standard input reads end-of-file at once; discarded standard error
  // shares the same descriptor of /dev/null.
  error_ = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", err_fd < 0 ? O_RDWR : O_RDONLY, 0);
  if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, out_fd, 1);
  if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, err_fd < 0 ? 0 : err_fd, 2);
}

StreamActions::~StreamActions() {
  if (initialized_) posix_spawn_file_actions_destroy(&actions_);
}

OwnGroup::OwnGroup() {
  error_ = posix_spawnattr_init(&attr_);
  if (error_ != 0) return;
  initialized_ = true;
  error_ = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP);
  if (error_ == 0) error_ = posix_spawnattr_setpgroup(&attr_, 0);
}

OwnGroup::~OwnGroup() {
  if (initialized_) posix_spawnattr_destroy(&attr_);
}

namespace {

// The child's side of fork + execve: only async-signal-safe calls, since
// another thread may have held a lock at the moment of the fork. Reports an
// errno through `report` and ends; never returns.
[[noreturn]] void become(const char* program, char* const argv[], char* const envp[], int out_fd,
                         int err_fd, const char* cwd, int report) {
  int err = 0;
  if (::setpgid(0, 0) != 0 || ::chdir(cwd) != 0) {
    err = errno;
  } else {
    const int null_fd = ::open("/dev/null", err_fd < 0 ? O_RDWR : O_RDONLY);
    if (null_fd < 0 || place(null_fd, 0) != 0 || place(out_fd, 1) != 0 ||
        place(err_fd < 0 ? 0 : err_fd, 2) != 0) {
      err = errno;
    } else {
      ::execve(program, argv, envp);
      err = errno;
    }
  }
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

int spawn_in(pid_t& pid, const char* program, char* const argv[], char* const envp[], int out_fd,
             int err_fd, const char* cwd) {
  Fd report_r, report_w;
  if (int err = posix::open_pipe(report_r, report_w)) return err;
  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) become(program, argv, envp, out_fd, err_fd, cwd, report_w.get());
  report_w.reset();
  // End-of-file: the exec closed the report's write end, the program runs.
  int err = 0;
  ssize_t n;
  while ((n = ::read(report_r.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    pid = child;
    return 0;
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return err != 0 ? err : ECHILD;
}

class WaiterWatch final : public ExitWatch {
 public:
  explicit WaiterWatch(pid_t pid) {
    if (posix::open_pipe(read_, write_) != 0) return;  // no watch: the run reads to the ends
    try {
      waiter_ = std::thread([pid, w = write_.get()] {
        siginfo_t info;
        // WNOWAIT leaves the child to be reaped by its owner: until then its
        // id cannot be given to another process.
        int rc;
        while ((rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
        }
        // A child that cannot be waited for (SIGCHLD ignored) is never
        // reported: the run then reads its output to the ends.
        if (rc == 0) {
          const char byte = 1;
          (void)write_all(w, &byte, 1);
        }
      });
    } catch (const std::system_error&) {
      read_.reset();
    }
  }
  ~WaiterWatch() override {
    if (waiter_.joinable()) waiter_.join();
  }
  int fd() const override { return read_.get(); }

 private:
  Fd read_;
  Fd write_;  // open until the waiter is joined, so that only its byte wakes a reader
  std::thread waiter_;
};

}  // namespace

int spawn(pid_t& pid, const char* program, char* const argv[], char* const envp[], int out_fd,
          int err_fd, const char* cwd) {
  if (cwd != nullptr) return spawn_in(pid, program, argv, envp, out_fd, err_fd, cwd);
  StreamActions actions(out_fd, err_fd);
  if (actions.error() != 0) return actions.error();
  OwnGroup group;
  if (group.error() != 0) return group.error();
  return ::posix_spawn(&pid, program, actions.get(), group.get(), argv, envp);
}

std::unique_ptr<ExitWatch> watch_exit(pid_t pid) { return std::make_unique<WaiterWatch>(pid); }

int copy_bytes(int in, int out, off_t size) {
  char buf[65536];
  off_t total = 0;
  for (;;) {
    if (size > 0 && total >= size) return 0;
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (int err = write_all(out, buf, static_cast<size_t>(n))) return err;
    total += n;
  }
}

int copy_into_private(int src, off_t size, mode_t mode, int dst_dir, const char* name,
                      std::optional<mode_t> umask, int (*copy)(int, int, off_t)) {
  Fd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return errno;
  int err = copy(src, out.get(), size);
  // The creation mask may have taken bits away.
  if (err == 0 && (!umask || (mode & ~*umask) != mode) && ::fchmod(out.get(), mode) != 0) err = errno;
  if (::close(out.release()) != 0 && err == 0) err = errno;
  if (err != 0) ::unlinkat(dst_dir, name, 0);
  return err;
}

int rename_no_replace(const char* from, const char* to) {
  // A second hard link cannot replace anything. A kill between the two
  // steps leaves `from` as a second name of the placed file, which the
  // caller's next run removes.
  if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
    ::unlink(from);
    return 0;
  }
  // A file system without hard links (FAT) refuses with EPERM on Linux and
  // ENOTSUP on macOS (where EOPNOTSUPP is another number): test, then
  // rename. Only another program creating the same name in between could
  // lose its file.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP) return errno;
  struct stat st {};
  if (::lstat(to, &st) == 0) return EEXIST;
  if (::rename(from, to) != 0) return errno;
  return 0;
}

}  // namespace posix

#ifdef FQ_SYS_PLAIN_POSIX
// ---- The plain-POSIX build: every call by its fallback -----------------------

int open_pipe(Fd& read_end, Fd& write_end) { return posix::open_pipe(read_end, write_end); }

void widen_pipe(int) {}

void hint_huge_pages(const void*, size_t) {}

int spawn(pid_t& pid, const char* program, char* const argv[], char* const envp[], int out_fd,
          int err_fd, const char* cwd) {
  return posix::spawn(pid, program, argv, envp, out_fd, err_fd, cwd);
}

std::unique_ptr<ExitWatch> watch_exit(pid_t pid) { return posix::watch_exit(pid); }

int copy_bytes(int in, int out, off_t size) { return posix::copy_bytes(in, out, size); }

int copy_into_new(int, off_t, mode_t, int, const char*, std::optional<mode_t>) { return kNoFastPath; }

int copy_into_private(int src, off_t size, mode_t mode, int dst_dir, const char* name,
                      std::optional<mode_t> umask) {
  return posix::copy_into_private(src, size, mode, dst_dir, name, umask);
}

// POSIX has no extended attributes.
int copy_attributes(int, int) { return 0; }

int rename_no_replace(const char* from, const char* to) { return posix::rename_no_replace(from, to); }

// umask() cannot be read without being set, which would race with the
// threads creating files meanwhile.
std::optional<mode_t> current_umask() { return std::nullopt; }

// The portable build runs on this machine's file systems, which tell case apart.
bool names_ignore_case() { return false; }

// POSIX has no call that names the running executable: the host says it.
std::optional<std::string> executable_dir() { return std::nullopt; }
#endif

}  // namespace fq::sys
