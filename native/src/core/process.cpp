#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace fq {

namespace {

// Room made ready before each read: a full default pipe (64 KiB on Linux).
constexpr size_t kReadChunk = 64 * 1024;
// Pipe size asked for the child's captured streams.
constexpr int kPipeSize = 1024 * 1024;

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Larger pipes mean fewer wake-ups for a child that writes a lot; a refusal
// (the per-user pipe limit) just leaves the default size.
void widen_pipe(int fd) { (void)::fcntl(fd, F_SETPIPE_SZ, kPipeSize); }

// Destroys the file actions on every way out of spawn().
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
  int err = -1;  // read end of the child's standard error, -1 when discarded
};

// Starts `program` with standard input from /dev/null, standard output to a
// pipe and standard error to a pipe (or /dev/null when `capture_err` is
// false). Returns 0 or the errno of the start failure (a failed chdir or
// exec included: glibc's posix_spawn reports those from the child).
int spawn(const std::string& program, const std::vector<std::string>& args, char* const* envp,
          const char* cwd, bool capture_err, Child& child) {
  // argv points into the caller's strings; exec never writes through it.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return errno;
  int err[2] = {-1, -1};
  if (capture_err && ::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    close_quietly(out[0]);
    close_quietly(out[1]);
    return e;
  }

  FileActions actions;
  posix_spawn_file_actions_t* fa = &actions.fa;
  int rc = 0;
  // Standard input reads end-of-file at once; discarded standard error
  // shares the same descriptor of /dev/null.
  rc = posix_spawn_file_actions_addopen(fa, 0, "/dev/null", capture_err ? O_RDONLY : O_RDWR, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa, out[1], 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa, capture_err ? err[1] : 0, 2);
  if (rc == 0 && cwd != nullptr) rc = posix_spawn_file_actions_addchdir_np(fa, cwd);
  if (rc == 0) rc = ::posix_spawn(&child.pid, program.c_str(), fa, nullptr, argv.data(), envp);

  close_quietly(out[1]);
  close_quietly(err[1]);
  if (rc != 0) {
    close_quietly(out[0]);
    close_quietly(err[0]);
    child = Child{};
    return rc;
  }
  child.out = out[0];
  child.err = err[0];
  return 0;
}

// Reads one chunk from fd straight into the free end of `into` (no bounce
// buffer): the string is grown geometrically and cut back to the bytes read
// by finish_read(). Returns false at end of stream or on an error other than
// an interruption.
struct Reader {
  std::string& into;
  size_t used = 0;
  explicit Reader(std::string& s) : into(s), used(s.size()) {}
  bool read_some(int fd) {
    if (into.size() - used < kReadChunk) into.resize(std::max(used + kReadChunk, 2 * used));
    for (;;) {
      const ssize_t n = ::read(fd, into.data() + used, into.size() - used);
      if (n > 0) {
        used += static_cast<size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }
  void finish() { into.resize(used); }
};

// Reads a single stream to its end.
void drain_one(int fd, std::string& out) {
  Reader r(out);
  while (r.read_some(fd)) {
  }
  r.finish();
  ::close(fd);
}

// Reads both streams to their ends together, so that a child filling one
// while the other is being read never stalls.
void drain_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* bufs[2] = {&out, &err};
  Reader readers[2] = {Reader(out), Reader(err)};
  int open_count = 2;
  while (open_count > 0) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // poll itself failed (out of memory): finish each stream in turn.
      for (int i = 0; i < 2; ++i) {
        readers[i].finish();
        if (fds[i].fd >= 0) drain_one(fds[i].fd, *bufs[i]);
      }
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!readers[i].read_some(fds[i].fd)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
      }
    }
  }
  readers[0].finish();
  readers[1].finish();
}

ExitStatus wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ExitStatus{true, 0};  // lost child: count as not a clean exit
  }
  if (WIFEXITED(status)) return ExitStatus{false, WEXITSTATUS(status)};
  return ExitStatus{true, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

std::string system_error_text(int err) {
  char buf[256];
  // GNU strerror_r: returns the description, in buf or a static string.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  std::string out = text != nullptr ? text : "Unknown error";
  out += " (os error ";
  out += std::to_string(err);
  out += ')';
  return out;
}

Result<Finished> run_program(const RunSpec& spec) {
  std::vector<char*> envp_storage;
  char* const* envp = environ;
  if (spec.env) {
    envp_storage.reserve(spec.env->size() + 1);
    for (const auto& e : *spec.env) envp_storage.push_back(const_cast<char*>(e.c_str()));
    envp_storage.push_back(nullptr);
    envp = envp_storage.data();
  }
  Child child;
  const int rc = spawn(spec.program, spec.args, envp, spec.cwd ? spec.cwd->c_str() : nullptr,
                       /*capture_err=*/true, child);
  if (rc != 0) return fail(system_error_text(rc));
  // Runs that keep their output may write a lot; a tool query's answer is
  // one short line and keeps the default pipe.
  widen_pipe(child.out);
  widen_pipe(child.err);
  Finished done;
  drain_both(child.out, child.err, done.out, done.err);
  done.status = wait_for(child.pid);
  return done;
}

std::optional<std::string> tool_query(const std::string& program,
                                      const std::vector<std::string>& args) {
  Child child;
  if (spawn(program, args, environ, nullptr, /*capture_err=*/false, child) != 0) return std::nullopt;
  std::string out;
  drain_one(child.out, out);
  if (!wait_for(child.pid).success()) return std::nullopt;
  return trim(utf8_lossy(out));
}

std::string install_failure_message(const Finished& run) {
  const std::string err = utf8_lossy(run.err);
  const std::string out = utf8_lossy(run.out);
  // Standard output's lines come after standard error's, so its last
  // non-blank line wins whenever it has one.
  for (const std::string* stream : {&out, &err}) {
    const auto lines = split_lines(*stream);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (!is_blank(*it)) return std::string(*it);
    }
  }
  return "errore sconosciuto";
}

KitResult kit_result(const Finished& run) {
  KitResult r;
  r.codice = run.status.signaled ? -1 : run.status.code;
  // Valid output (the usual case) is taken as it is: no decoded copies, and
  // the text is built in one allocation of its final size.
  std::string out_fixed, err_fixed;
  const std::string_view out = is_valid_utf8(run.out) ? std::string_view(run.out)
                                                      : std::string_view(out_fixed = utf8_lossy(run.out));
  const std::string_view err = trim_view(
      is_valid_utf8(run.err) ? std::string_view(run.err) : std::string_view(err_fixed = utf8_lossy(run.err)));
  r.testo.reserve(out.size() + (err.empty() ? 0 : 1 + err.size()));
  r.testo.append(out);
  if (!err.empty()) {
    r.testo += '\n';
    r.testo.append(err);
  }
  return r;
}

Result<Nothing> launch(const RunSpec& spec) {
  auto run = run_program(spec);
  if (!run.ok()) return fail(run.error());
  return Nothing{};
}

}  // namespace fq
