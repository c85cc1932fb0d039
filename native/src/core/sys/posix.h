// The portable fallbacks of the OS layer, by the same contracts as sys.h.
// A platform file (sys_linux.cpp, sys_darwin.cpp) calls them where its fast
// path is missing or refused; the plain-POSIX build serves sys.h with them
// alone. The tests call them directly, so every build runs both paths.
#pragma once

#include <spawn.h>

#include <utility>

#include "sys.h"

namespace fq::sys::posix {

// posix_spawn's file actions for a child's standard streams: input from
// /dev/null, output to `out_fd`, errors to `err_fd` (-1: /dev/null).
// Destroyed on every way out; error() is 0 or the errno of setting them.
class StreamActions {
 public:
  StreamActions(int out_fd, int err_fd);
  ~StreamActions();
  StreamActions(const StreamActions&) = delete;
  StreamActions& operator=(const StreamActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }
  int error() const { return error_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool initialized_ = false;
  int error_ = 0;
};

// posix_spawn's attributes that make the child the leader of a new process
// group. Destroyed on every way out; error() is 0 or the errno of setting them.
class OwnGroup {
 public:
  OwnGroup();
  ~OwnGroup();
  OwnGroup(const OwnGroup&) = delete;
  OwnGroup& operator=(const OwnGroup&) = delete;
  posix_spawnattr_t* get() { return &attr_; }
  int error() const { return error_; }

 private:
  posix_spawnattr_t attr_;
  bool initialized_ = false;
  int error_ = 0;
};

// pipe, then FD_CLOEXEC on both ends.
int open_pipe(Fd& read_end, Fd& write_end);

// posix_spawn without a working directory; with one, fork + setpgid + chdir
// + execve, the child's errno reported back through a close-on-exec pipe.
int spawn(pid_t& pid, const char* program, char* const argv[], char* const envp[], int out_fd,
          int err_fd, const char* cwd);

// An exit watch that is one descriptor the system makes readable when the
// child exits: what the platform files' fast paths give.
class DescriptorExitWatch final : public ExitWatch {
 public:
  explicit DescriptorExitWatch(Fd fd) : fd_(std::move(fd)) {}
  int fd() const override { return fd_.get(); }

 private:
  Fd fd_;
};

// A waiter thread blocked in waitid(WEXITED | WNOWAIT) that writes one byte
// to a pipe when the child has exited; the destructor joins it, so the child
// must have ended by then (its owner kills it first if need be).
std::unique_ptr<ExitWatch> watch_exit(pid_t pid);

// read and write_all.
int copy_bytes(int in, int out, off_t size);

// copy_into_private by creating the file and copying into it with `copy`.
int copy_into_private(int src, off_t size, mode_t mode, int dst_dir, const char* name,
                      std::optional<mode_t> umask, int (*copy)(int, int, off_t) = copy_bytes);

// linkat then unlink (a link never replaces a name); where the file system
// has no hard links, a test for the name and a rename.
int rename_no_replace(const char* from, const char* to);

}  // namespace fq::sys::posix
