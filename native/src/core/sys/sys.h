// The thin OS layer under the core: every call whose form differs between
// Linux, macOS and plain POSIX. One header; the build picks the file that
// serves it: sys_linux.cpp on Linux, sys_darwin.cpp on Apple systems, or
// sys_posix.cpp alone in the plain-POSIX build (FQ_PLAIN_POSIX). The
// portable fallbacks (posix.h, in sys_posix.cpp, built everywhere) are what
// the fast paths fall back to at run time when the system refuses them.
// Nothing outside this folder calls a Linux-only or GNU-only function.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace fq::sys {

// A descriptor closed on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The system's description of an errno value ("No such file or directory").
std::string error_description(int err);

// Writes every byte, retrying partial writes and interruptions. 0 or errno.
int write_all(int fd, const void* data, size_t size);

// A pipe whose two ends are close-on-exec. 0 or errno. Where the system
// cannot create them so in one step, a fork in another thread between the
// two steps may inherit them.
int open_pipe(Fd& read_end, Fd& write_end);

// Hints; no effect where the system has no such facility.
inline constexpr size_t kWidePipeSize = size_t{1} << 20;  // what widen_pipe asks for
void widen_pipe(int fd);                            // a larger buffer for a busy stream
void hint_huge_pages(const void* p, size_t size);  // huge pages for a large fresh buffer

// Starts `program` (argv[0] is `argv[0]`) with standard input from
// /dev/null, standard output on `out_fd` and standard error on `err_fd` (-1:
// /dev/null), the environment `envp`, in `cwd` when given, as the leader of
// a new process group (its id is the pid), so that the whole group can be
// signalled. Returns 0 and the pid, or the errno of the start failure (a
// failed chdir or exec included).
int spawn(pid_t& pid, const char* program, char* const argv[], char* const envp[], int out_fd,
          int err_fd, const char* cwd);

// Watches a started child's exit without reaping it: fd() becomes readable
// once the child has exited (it stays a zombie until waited for), so a
// background process the child left holding its output cannot keep a reader
// waiting. fd() is -1, or never becomes readable, where the exit cannot be
// watched (no thread or pipe to be had, SIGCHLD ignored): the reader then
// reads the output to its ends. Owned by the child's owner, which ends the
// child (kills it if need be) before destroying the watch: a waiter thread,
// where one is used, is joined by the destructor.
class ExitWatch {
 public:
  virtual ~ExitWatch() = default;
  virtual int fd() const = 0;
};
std::unique_ptr<ExitWatch> watch_exit(pid_t pid);  // never null

// Copies the bytes of `in` (a regular file of `size` bytes by its status)
// to `out`, from their current offsets. 0 or errno.
int copy_bytes(int in, int out, off_t size);

// Creates `name` in the open folder `dst_dir` as a complete copy of the open
// regular file `src` (its bytes and the permission bits `mode`), never
// replacing anything and never leaving a partial file under `name`.
// Returns 0, EEXIST, another errno, or kNoFastPath when this system (or this
// file system) has no such single step: the caller then writes a named
// temporary and renames it into place with rename_no_replace(); `src` is
// then rewound to its start. `umask`, when the caller knows it, saves
// setting the permission bits where creation already gave the right ones.
inline constexpr int kNoFastPath = -1;
int copy_into_new(int src, off_t size, mode_t mode, int dst_dir, const char* name,
                  std::optional<mode_t> umask = std::nullopt);

// Copies the extended attributes of the open file `from` onto the open
// file `to` (Finder tags and comments on a Mac, user.* attributes on Linux),
// so that a file replaced by a new one keeps them. 0 when every one was
// copied, or none exist, or the system has no such attributes (the portable
// build knows none); else the errno of the one that could not be, and the
// caller keeps the old file instead.
int copy_attributes(int from, int to);

// The same into a folder that only this run writes and nobody sees yet (a
// temporary folder renamed into place once whole): `name` is created
// (O_EXCL, a link at it never followed) and written at once, so it may be
// seen part-written there; a failed copy removes it. 0, EEXIST or errno.
int copy_into_private(int src, off_t size, mode_t mode, int dst_dir, const char* name,
                      std::optional<mode_t> umask = std::nullopt);

// Gives the file `from` the name `to` only if nothing of that name exists (a
// dangling link included), atomically where the file system allows it.
// Returns 0, EEXIST when the name is taken (`from` is then left in place), or
// errno.
int rename_no_replace(const char* from, const char* to);

// The process's file creation mask, when it can be read without changing it.
std::optional<mode_t> current_umask();

// Whether the file systems the user's folders live on find a name whatever
// its letter case: the Mac's (APFS and HFS+ as formatted by default) find
// /library/x at /Library/x, so rules about names must ignore case there.
bool names_ignore_case();

// Directory of the running executable, when the system can tell.
std::optional<std::string> executable_dir();

}  // namespace fq::sys
