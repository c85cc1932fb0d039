#include "process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "sys/sys.h"
#include "text.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace fq {

namespace {

// Room made ready before each read: a full default pipe (64 KiB on Linux).
constexpr size_t kReadChunk = 64 * 1024;
// How long the streams may stay silent after the child has exited before the
// run stops reading them. A program that ends closes its own ends of the
// pipes, so its streams reach end-of-file at once and this wait never
// happens; it only matters when something the child left behind (a
// background process, a daemon) still holds them. Half a second lets such a
// process finish a last line written right after the child's exit (a shell
// pipeline's tail, a flushing worker) and is short enough that nobody notices
// the pause; each piece of data that arrives starts the wait again.
constexpr int kAfterExitGraceMs = 500;

using sys::Fd;

ExitStatus decode_status(int status) {
  if (WIFEXITED(status)) return ExitStatus{false, WEXITSTATUS(status)};
  return ExitStatus{true, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// A started child that is always reaped: wait() collects its status; when the
// run is left without waiting (an exception while reading its output, such as
// bad_alloc), the destructor kills it with SIGKILL and reaps it, so neither a
// running orphan nor a zombie is left behind. It owns the watch on its exit,
// which ends before the reaping: an exited child not yet reaped keeps its id,
// so the watch never waits on another process of that id.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    exit_watch_.reset();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void adopt(pid_t pid) {
    pid_ = pid;
    exit_watch_ = sys::watch_exit(pid);  // a child that already exited is still a zombie here
  }
  pid_t pid() const { return pid_; }
  // Readable once the child has exited; -1 where it cannot be watched (the
  // run then reads the streams to their ends before waiting).
  int exit_fd() const { return exit_watch_ ? exit_watch_->fd() : -1; }

  ExitStatus wait() {
    exit_watch_.reset();
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (got < 0) return ExitStatus{true, 0};  // lost child: count as not a clean exit
    return decode_status(status);
  }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<sys::ExitWatch> exit_watch_;
};

struct Child {
  ChildProcess process;  // destroyed last: the pipes close before a kill
  Fd out;                // read end of the child's standard output
  Fd err;                // read end of the child's standard error, empty when discarded
};

// Starts `program` with standard input from /dev/null, standard output to a
// pipe and standard error to a pipe (or /dev/null when `capture_err` is
// false). Returns 0 or the errno of the start failure (a failed chdir or
// exec included).
int spawn(const std::string& program, const std::vector<std::string>& args, char* const* envp,
          const char* cwd, bool capture_err, Child& child) {
  // argv points into the caller's strings; exec never writes through it.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Fd out_r, out_w, err_r, err_w;
  if (int err = sys::open_pipe(out_r, out_w)) return err;
  if (capture_err) {
    if (int err = sys::open_pipe(err_r, err_w)) return err;
  }
  pid_t pid = -1;
  const int rc = sys::spawn(pid, program.c_str(), argv.data(), envp, out_w.get(),
                            capture_err ? err_w.get() : -1, cwd);
  if (rc != 0) return rc;  // every pipe end closes on the way out
  child.process.adopt(pid);
  child.out = std::move(out_r);
  child.err = std::move(err_r);
  return 0;
}

// Reads one chunk from fd straight into the free end of `into` (no bounce
// buffer). The capacity grows geometrically; a new buffer gets its huge-page
// hint before the bytes read so far are copied into it (append, not a
// zero-filled resize). Only a window of at most one pipe's worth beyond the
// bytes read is made part of the string (and so zero-filled) at a time, so
// every byte is written about once before it is read into, and never twice
// the output. finish() cuts the string back to the bytes read.
//
// Once `limit` bytes are kept, further reads go to `discard` (shared by the
// streams, reused for every read so it stays in the cache) and are dropped:
// the program goes on writing at full speed and its memory is not held.
struct Reader {
  std::string& into;
  size_t used = 0;
  size_t limit = SIZE_MAX;
  bool cut = false;
  Reader(std::string& s, size_t keep) : into(s), used(s.size()), limit(keep) {}

  // The bytes of one read: {data, size}; size 0 at end of stream or on an
  // error other than an interruption.
  std::string_view read_some(int fd, char* discard, size_t discard_size) {
    char* at;
    size_t room;
    if (used < limit) {
      const size_t want = std::min(limit - used, kReadChunk);
      if (into.size() - used < want) {
        if (into.capacity() - used < want) {
          std::string bigger;
          bigger.reserve(std::min(limit, std::max(used + want, 2 * into.capacity())));
          sys::hint_huge_pages(bigger.data(), bigger.capacity());
          bigger.append(into.data(), used);
          into.swap(bigger);
        }
        into.resize(std::min({into.capacity(), used + sys::kWidePipeSize, limit}));
      }
      at = into.data() + used;
      room = into.size() - used;
    } else {
      at = discard;
      room = discard_size;
    }
    for (;;) {
      const ssize_t n = ::read(fd, at, room);
      if (n > 0) {
        if (at == discard) {
          cut = true;
        } else {
          used += static_cast<size_t>(n);
        }
        return {at, static_cast<size_t>(n)};
      }
      if (n < 0 && errno == EINTR) continue;
      return {};
    }
  }
  void finish() { into.resize(used); }
};

// Cuts one stream's bytes into lines for a LineObserver. A line that spans
// reads is gathered in `partial_`; lines that lie whole inside one read are
// reported straight from the read's bytes.
class LineSplitter {
 public:
  void feed(std::string_view bytes, const LineObserver& report) {
    for (;;) {
      const size_t nl = bytes.find('\n');
      if (nl == std::string_view::npos) {
        gather(bytes);
        return;
      }
      if (partial_.empty()) {
        emit(bytes.substr(0, nl), report);
      } else {
        gather(bytes.substr(0, nl));
        emit(partial_, report);
        partial_.clear();
      }
      bytes.remove_prefix(nl + 1);
    }
  }
  // The last line, when its stream ended without a line end.
  void finish(const LineObserver& report) {
    if (!partial_.empty()) report(partial_);
    partial_.clear();
  }

 private:
  void gather(std::string_view piece) {
    const size_t room = kLongestReportedLine - std::min(partial_.size(), kLongestReportedLine);
    partial_.append(piece.substr(0, room));
  }
  static void emit(std::string_view line, const LineObserver& report) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    report(line.substr(0, kLongestReportedLine));
  }
  std::string partial_;
};

// Where dropped bytes are read to: a few pipes' default worth, small enough
// to stay in the cache between reads.
constexpr size_t kDiscardChunk = 256 * 1024;

// Reads the child's captured streams (standard error may be absent) until
// both reach end-of-file, all of them together, so that a child filling one
// while the other is being read never stalls. Each stream keeps at most
// `keep` bytes; `report`, when set, is given every line as it arrives.
//
// When the child's exit can be watched, the exit drives the end instead:
// after the child has exited, reading goes on while data keeps arriving and
// stops when the streams reach end-of-file or have all been silent for
// kAfterExitGraceMs. A background process that the child left holding its
// output (forever, for a daemon) would otherwise keep the command waiting;
// what it writes later is not read, and its ends of the pipes see a closed
// reader.
//
// There is no time-out: a child that writes without end and never exits
// keeps the run reading for as long as it runs (its output beyond `keep` is
// dropped as it comes).
void drain(Child& child, std::string& out, std::string& err, size_t keep, const LineObserver& report,
           bool& out_cut, bool& err_cut) {
  Fd* streams[2] = {&child.out, &child.err};
  Reader readers[2] = {Reader(out, keep), Reader(err, keep)};
  LineSplitter lines[2];
  std::unique_ptr<char[]> discard;
  if (keep != SIZE_MAX) discard = std::make_unique<char[]>(kDiscardChunk);
  // Reads once from stream i; false at its end.
  auto pump = [&](int i, int fd) {
    const std::string_view got = readers[i].read_some(fd, discard.get(), kDiscardChunk);
    if (got.empty()) return false;
    if (report) lines[i].feed(got, report);
    return true;
  };
  // Slots 0 and 1: the streams; slot 2: the exit watch. poll ignores
  // negative descriptors.
  pollfd fds[3] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0},
                   {child.process.exit_fd(), POLLIN, 0}};
  int open_count = (child.out ? 1 : 0) + (child.err ? 1 : 0);
  bool exited = false;
  while (open_count > 0) {
    const int ready = ::poll(fds, 3, exited ? kAfterExitGraceMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // poll itself failed (out of memory): finish each stream in turn.
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0) continue;
        while (pump(i, fds[i].fd)) {
        }
      }
      break;
    }
    if (ready == 0) break;  // exited, and silent for the whole grace period
    if (fds[2].revents != 0) {
      exited = true;
      fds[2].fd = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!pump(i, fds[i].fd)) {
        streams[i]->reset();
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  if (report) {
    lines[0].finish(report);
    lines[1].finish(report);
  }
  readers[0].finish();
  readers[1].finish();
  out_cut = readers[0].cut;
  err_cut = readers[1].cut;
  child.out.reset();
  child.err.reset();
}

}  // namespace

std::string system_error_text(int err) {
  std::string out = sys::error_description(err);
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
  sys::widen_pipe(child.out.get());
  sys::widen_pipe(child.err.get());
  Finished done;
  drain(child, done.out, done.err, spec.keep_at_most.value_or(SIZE_MAX), spec.on_line, done.out_cut,
        done.err_cut);
  done.status = child.process.wait();
  return done;
}

std::optional<std::string> tool_query(const std::string& program,
                                      const std::vector<std::string>& args) {
  Child child;
  if (spawn(program, args, environ, nullptr, /*capture_err=*/false, child) != 0) return std::nullopt;
  std::string out, unused;
  bool cut = false;
  drain(child, out, unused, SIZE_MAX, LineObserver(), cut, cut);
  if (!child.process.wait().success()) return std::nullopt;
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

namespace {

// `bytes` without a UTF-8 sequence that a cut left unfinished at its end, so
// that the cut does not show as a replacement character.
std::string_view without_unfinished_sequence(std::string_view bytes) {
  for (size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? bytes.substr(0, bytes.size() - back) : bytes;
  }
  return bytes;
}

}  // namespace

KitResult kit_result(const Finished& run) {
  KitResult r;
  r.codice = run.status.signaled ? -1 : run.status.code;
  const std::string_view raw_out =
      run.out_cut ? without_unfinished_sequence(run.out) : std::string_view(run.out);
  const std::string_view raw_err =
      run.err_cut ? without_unfinished_sequence(run.err) : std::string_view(run.err);
  // Valid output (the usual case) is taken as it is: no decoded copies, and
  // the text is built in one allocation of its final size.
  std::string out_fixed, err_fixed;
  const std::string_view out = is_valid_utf8(raw_out) ? raw_out
                                                      : std::string_view(out_fixed = utf8_lossy(raw_out));
  const std::string_view err =
      trim_view(is_valid_utf8(raw_err) ? raw_err : std::string_view(err_fixed = utf8_lossy(raw_err)));
  std::string note;
  if (run.out_cut || run.err_cut) {
    note = "\n[… output troncato: mostrati solo i primi " + std::to_string(kKitOutputKept >> 20) +
           " MiB di ogni flusso]";
  }
  r.testo.reserve(out.size() + (err.empty() ? 0 : 1 + err.size()) + note.size());
  sys::hint_huge_pages(r.testo.data(), r.testo.capacity());
  r.testo.append(out);
  if (!err.empty()) {
    r.testo += '\n';
    r.testo.append(err);
  }
  r.testo += note;
  return r;
}

Result<Nothing> launch(const RunSpec& spec) {
  auto run = run_program(spec);
  if (!run.ok()) return fail(run.error());
  return Nothing{};
}

}  // namespace fq
