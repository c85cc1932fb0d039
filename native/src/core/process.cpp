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
constexpr size_t kFirstReadChunk = 4 * 1024;
// How long the streams may stay silent after the child has exited before the
// run stops reading them. A program that ends closes its own ends of the
// pipes, so its streams reach end-of-file at once and this wait never
// happens; it only matters when something the child left behind (a
// background process, a daemon) still holds them. Half a second lets such a
// process finish a last line written right after the child's exit (a shell
// pipeline's tail, a flushing worker) and is short enough that nobody notices
// the pause; each piece of data that arrives starts the wait again.
constexpr int kAfterExitGraceMs = 500;
// And how long they may go on after the exit in all, silent or not: a
// process that escaped the run's group (in a session of its own) and keeps
// writing would otherwise keep the run open for ever.
constexpr int kAfterExitMostMs = 3000;
// Once the time limit or the stop has killed the run's group, what it wrote
// before is already in the pipes and is read at once; what still writes
// after this long escaped the group and is not waited for.
constexpr int kAfterKillMs = kAfterExitGraceMs;

using sys::Fd;
using Clock = std::chrono::steady_clock;

// Signals a run's process group (its leader's id); the leader alone when
// the group cannot be reached, which happens only if it never became one.
void signal_group(pid_t leader, int sig) {
  if (::kill(-leader, sig) != 0) ::kill(leader, sig);
}

// The moments at which a run is ended though its program has not (see
// RunSpec::time_limit and StopPolicy), and the signals they send.
class Ending {
 public:
  explicit Ending(const RunSpec& spec) : stop_(spec.stop) {
    if (spec.time_limit) limit_at_ = Clock::now() + *spec.time_limit;
  }

  // Whether anything may ever end the run: only then is its exit watched
  // with a timeout.
  bool active() const { return limit_at_ || stop_.request; }

  // True once the stop's grace is over: nothing new starts then.
  bool past_grace() const {
    const auto at = stop_.request ? stop_.request->requested_at() : std::nullopt;
    return at && Clock::now() >= *at + stop_.grace;
  }

  // Readable when the stop request is raised, until it has been seen; -1
  // after, or without one.
  int stop_fd() const {
    if (!stop_.request || stop_.request->requested_at()) return -1;
    return stop_.request->fd();
  }

  // Sends to the group of `leader` whatever has come due, and returns the
  // milliseconds until the next moment for poll (-1: none).
  int step(pid_t leader) {
    if (killed_) return -1;
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point at) {
      if (!next || at < *next) next = at;
    };
    if (limit_at_) {
      if (now >= *limit_at_) return kill(leader, timed_out);
      consider(*limit_at_);
    }
    if (stop_.request) {
      if (const auto at = stop_.request->requested_at()) {
        const auto term_at = *at + stop_.grace;
        const auto kill_at = term_at + stop_.kill_after;
        if (now >= kill_at) return kill(leader, stopped);
        if (now >= term_at && !termed_) {
          signal_group(leader, SIGTERM);
          termed_ = true;
          if (!leader_exited_) stopped = true;
        }
        consider(now >= term_at ? kill_at : term_at);
      } else if (stop_.request->fd() < 0) {
        consider(now + std::chrono::milliseconds(250));  // no pipe to wake us: look again
      }
    }
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 1, INT32_MAX));
  }

  // The run's program has exited by itself: a limit or a stop that comes
  // later still signals its group (for what the program left in it) but
  // did not end the program.
  void leader_exited() { leader_exited_ = true; }

  // When the group was killed (by the time limit or the stop), if it was.
  std::optional<Clock::time_point> killed_at() const { return killed_at_; }

  bool timed_out = false;
  bool stopped = false;

 private:
  int kill(pid_t leader, bool& cause) {
    signal_group(leader, SIGKILL);
    killed_ = true;
    killed_at_ = Clock::now();
    if (!leader_exited_) cause = true;
    return -1;
  }

  StopPolicy stop_;
  std::optional<Clock::time_point> limit_at_;
  bool termed_ = false;
  bool killed_ = false;
  bool leader_exited_ = false;
  std::optional<Clock::time_point> killed_at_;
};

// Milliseconds from now until `at`, at least 0.
int ms_until(Clock::time_point at) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT32_MAX));
}

ExitStatus decode_status(int status) {
  if (WIFEXITED(status)) return ExitStatus{false, WEXITSTATUS(status)};
  return ExitStatus{true, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// A started child that is always reaped: wait() collects its status; when the
// run is left without waiting (an exception while reading its output, such as
// bad_alloc), the destructor kills its process group with SIGKILL and reaps
// it, so neither a running orphan nor a zombie is left behind. It owns the watch on its exit,
// which ends before the reaping: an exited child not yet reaped keeps its id,
// so the watch never waits on another process of that id.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    if (pid_ <= 0) return;
    signal_group(pid_, SIGKILL);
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

  // Waits for the child's exit while `ending` may still end it, then reaps it.
  ExitStatus wait(Ending& ending) {
    if (ending.active()) {
      while (!exited_unreaped()) {
        int timeout = ending.step(pid_);
        // Without a watch on the exit, look again at short intervals.
        if (exit_fd() < 0 && (timeout < 0 || timeout > 50)) timeout = 50;
        pollfd fds[2] = {{exit_fd(), POLLIN, 0}, {ending.stop_fd(), POLLIN, 0}};
        (void)::poll(fds, 2, timeout);
      }
    }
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
  // True once the child has exited (or cannot be waited for), leaving it to
  // be reaped.
  bool exited_unreaped() const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return true;
    }
    return info.si_pid == pid_;
  }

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
// The first read makes room for kFirstReadChunk only: most runs (every tool
// query) write one short line, and a larger first buffer would be memory
// touched, and page faults taken, for nothing at every start.
//
// Once `limit` bytes are kept, further reads go to `discard` (shared by the
// streams, reused for every read so it stays in the cache, and made only
// when first needed) and are dropped: the program goes on writing at full
// speed and its memory is not held.
struct Reader {
  std::string& into;
  size_t used = 0;
  size_t limit = SIZE_MAX;
  bool cut = false;
  Reader(std::string& s, size_t keep) : into(s), used(s.size()), limit(keep) {}

  // The bytes of one read: {data, size}; size 0 at end of stream or on an
  // error other than an interruption.
  std::string_view read_some(int fd, std::unique_ptr<char[]>& discard, size_t discard_size) {
    char* at;
    size_t room;
    if (used < limit) {
      const size_t want = std::min(limit - used, into.capacity() < kReadChunk ? kFirstReadChunk : kReadChunk);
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
      if (!discard) discard.reset(new char[discard_size]);  // never read before written: no zero-fill
      at = discard.get();
      room = discard_size;
    }
    for (;;) {
      const ssize_t n = ::read(fd, at, room);
      if (n > 0) {
        if (at == discard.get()) {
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
// stops when the streams reach end-of-file, have all been silent for
// kAfterExitGraceMs, or kAfterExitMostMs after the exit. Once the time limit
// or the stop has killed the run's group, reading stops kAfterKillMs later,
// exit seen or not. A background process that the child left holding its
// output (forever, for a daemon) would otherwise keep the command waiting;
// what it writes later is not read, and its ends of the pipes see a closed
// reader.
//
// `ending` is given its turn whenever one of its moments comes: a child that
// writes without end and never exits is read (its output beyond `keep`
// dropped as it comes) until the time limit or the stop ends its group.
void drain(Child& child, Ending& ending, std::string& out, std::string& err, size_t keep,
           const LineObserver& report, bool& out_cut, bool& err_cut) {
  Fd* streams[2] = {&child.out, &child.err};
  Reader readers[2] = {Reader(out, keep), Reader(err, keep)};
  LineSplitter lines[2];
  std::unique_ptr<char[]> discard;
  // Reads once from stream i; false at its end.
  auto pump = [&](int i, int fd) {
    const std::string_view got = readers[i].read_some(fd, discard, kDiscardChunk);
    if (got.empty()) return false;
    if (report) lines[i].feed(got, report);
    return true;
  };
  // Slots 0 and 1: the streams; slot 2: the exit watch; slot 3: the stop
  // request. poll ignores negative descriptors.
  pollfd fds[4] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0},
                   {child.process.exit_fd(), POLLIN, 0}, {ending.stop_fd(), POLLIN, 0}};
  int open_count = (child.out ? 1 : 0) + (child.err ? 1 : 0);
  bool exited = false;
  Clock::time_point exited_at;    // when the exit was seen
  Clock::time_point quiet_since;  // after the exit: the last data, or the exit
  while (open_count > 0) {
    int timeout = ending.step(child.process.pid());
    // The moments that end the reading, the soonest first.
    auto until = [&timeout](Clock::time_point at) {
      const int left = ms_until(at);
      if (timeout < 0 || left < timeout) timeout = left;
      return left > 0;
    };
    if (exited) {
      // Silent for the whole grace period, or reading long past the exit.
      if (!until(quiet_since + std::chrono::milliseconds(kAfterExitGraceMs))) break;
      if (!until(exited_at + std::chrono::milliseconds(kAfterExitMostMs))) break;
    }
    if (const auto killed = ending.killed_at()) {
      if (!until(*killed + std::chrono::milliseconds(kAfterKillMs))) break;
    }
    fds[3].fd = ending.stop_fd();
    const int ready = ::poll(fds, 4, timeout);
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
    if (ready == 0) continue;  // a moment came: the loop's head deals with it
    if (fds[2].revents != 0) {
      exited = true;
      exited_at = quiet_since = Clock::now();
      ending.leader_exited();
      fds[2].fd = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!pump(i, fds[i].fd)) {
        streams[i]->reset();
        fds[i].fd = -1;
        --open_count;
      } else if (exited) {
        quiet_since = Clock::now();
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

// Everything a run needs besides the program's name and arguments.
struct Launch {
  char* const* envp;
  const char* cwd;
  bool capture_err;
  size_t keep;
  const LineObserver* report;
};

// Starts the program and runs it to its end under `ending`: 0 and the
// finished run, or the errno of a start failure.
int run_to_end(const std::string& program, const std::vector<std::string>& args, const Launch& how,
               Ending& ending, Finished& done) {
  Child child;
  if (int rc = spawn(program, args, how.envp, how.cwd, how.capture_err, child)) return rc;
  if (how.capture_err) {
    // Runs that keep their output may write a lot; a tool query's answer is
    // one short line and keeps the default pipe.
    sys::widen_pipe(child.out.get());
    sys::widen_pipe(child.err.get());
  }
  static const LineObserver kNobody;
  drain(child, ending, done.out, done.err, how.keep, how.report ? *how.report : kNobody, done.out_cut,
        done.err_cut);
  done.status = child.process.wait(ending);
  done.timed_out = ending.timed_out;
  done.stopped = ending.stopped;
  return 0;
}

// `text` cut to at most `most` bytes at a character boundary, "…" marking a cut.
std::string cut_line(std::string_view text, size_t most) {
  if (text.size() <= most) return std::string(text);
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

// The last non-blank line of the first stream that has one, cut to a
// message line; nothing when both are blank.
std::optional<std::string> last_line(const std::string& first, const std::string& second) {
  for (const std::string* stream : {&first, &second}) {
    const auto lines = split_lines(*stream);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (!is_blank(*it)) return cut_line(*it, kLongestMessageLine);
    }
  }
  return std::nullopt;
}

// The environment block for a child: the entries given, in `storage`, or
// this process's own when there are none.
char* const* env_pointers(const std::vector<std::string>* env, std::vector<char*>& storage) {
  if (!env) return environ;
  storage.reserve(env->size() + 1);
  for (const auto& e : *env) storage.push_back(const_cast<char*>(e.c_str()));
  storage.push_back(nullptr);
  return storage.data();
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
  Ending ending(spec);
  if (ending.past_grace()) return fail(kClosingRefusal);
  std::vector<char*> envp_storage;
  char* const* envp = env_pointers(spec.env ? &*spec.env : nullptr, envp_storage);
  const Launch how{envp, spec.cwd ? spec.cwd->c_str() : nullptr, /*capture_err=*/true,
                   spec.keep_at_most.value_or(SIZE_MAX), &spec.on_line};
  Finished done;
  if (int rc = run_to_end(spec.program, spec.args, how, ending, done)) return fail(system_error_text(rc));
  return done;
}

namespace {

// Runs a tool query's program to its end: false when it did not start, or
// its limit or the stop ended it.
bool run_tool(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>* env, Finished& done) {
  RunSpec limits;
  limits.time_limit = ctx.limits.tool_query;
  limits.stop = StopPolicy::of(ctx);
  Ending ending(limits);
  if (ending.past_grace()) return false;
  std::vector<char*> envp_storage;
  char* const* envp = env_pointers(env, envp_storage);
  // The answer is one short line: anything far beyond is not a version.
  const Launch how{envp, nullptr, /*capture_err=*/false, kKitOutputKept, nullptr};
  if (run_to_end(program, args, how, ending, done) != 0) return false;
  return !done.timed_out && !done.stopped;
}

}  // namespace

std::optional<std::string> tool_query(const Context& ctx, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>* env) {
  Finished done;
  if (!run_tool(ctx, program, args, env, done) || !done.status.success()) return std::nullopt;
  return trim(utf8_lossy(done.out));
}

std::optional<ExitStatus> tool_status(const Context& ctx, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>* env) {
  Finished done;
  if (!run_tool(ctx, program, args, env, done)) return std::nullopt;
  return done.status;
}

std::string install_failure_message(const Finished& run) {
  // Standard output's lines come after standard error's, so its last
  // non-blank line wins whenever it has one.
  auto line = last_line(utf8_lossy(run.out), utf8_lossy(run.err));
  return line ? std::move(*line) : std::string("errore sconosciuto");
}

std::string failure_detail(const Finished& run) {
  if (auto line = last_line(utf8_lossy(run.err), utf8_lossy(run.out))) return std::move(*line);
  if (run.status.signaled) return "terminato dal segnale " + std::to_string(run.status.code);
  return "codice di uscita " + std::to_string(run.status.code);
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

}  // namespace fq
