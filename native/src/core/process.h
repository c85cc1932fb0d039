// Starting external programs: posix_spawn (no shell), empty standard input,
// both output streams drained together, then waited for. The child's exit
// ends the reading (see run_program), so a background process it leaves
// holding its output cannot keep the caller waiting. Every program runs in
// a process group of its own, so that ending a run ends what it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "result.h"

namespace fq {

// "<description> (os error N)" for an errno value.
std::string system_error_text(int err);

// Called with each complete line of either output stream as it arrives,
// without its line end ("\n", or "\r\n"); a last line without a line end is
// reported when its stream ends. Lines of the two streams come in the order
// their bytes were read. A line longer than kLongestReportedLine is reported
// cut to that length. Called on the thread that runs the program.
using LineObserver = std::function<void(std::string_view line)>;
inline constexpr size_t kLongestReportedLine = 64 * 1024;

// When a run is ended though its program has not: once the installer's
// stop request is raised, `grace` later the program's process group gets
// SIGTERM, and `kill_after` after that SIGKILL.
struct StopPolicy {
  std::shared_ptr<const StopRequest> request;  // null: never
  std::chrono::milliseconds grace{0};
  std::chrono::milliseconds kill_after{0};
  // The context's stop request with its limits.
  static StopPolicy of(const Context& ctx) {
    return StopPolicy{ctx.stop, ctx.limits.stop_grace, ctx.limits.stop_kill};
  }
};

struct RunSpec {
  std::string program;                             // path, started as is (argv[0] too)
  std::vector<std::string> args;                   // arguments after argv[0]
  std::optional<std::vector<std::string>> env;     // "NAME=value" entries; nothing = inherited
  std::optional<std::string> cwd;                  // nothing = inherited
  LineObserver on_line;                            // empty: nobody watches the output
  // Most bytes of each stream kept in Finished; what comes after is read
  // and dropped, so the program is never blocked. Nothing = keep all.
  std::optional<size_t> keep_at_most;
  // The run's own limit: past it the process group gets SIGKILL. Nothing:
  // no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  StopPolicy stop;
};

struct ExitStatus {
  bool signaled = false;  // ended by a signal
  int code = 0;           // exit code, or the signal number when signaled
  bool success() const { return !signaled && code == 0; }
};

struct Finished {
  ExitStatus status;
  std::string out;  // the bytes written to standard output (the first keep_at_most)
  std::string err;  // the bytes written to standard error (the first keep_at_most)
  bool out_cut = false;  // standard output held more than keep_at_most bytes
  bool err_cut = false;
  bool timed_out = false;  // ended by the run's time limit
  bool stopped = false;    // ended by the stop request
};

// The failure of a run asked for after the stop request's grace is over:
// nothing new starts while the installer is closing.
inline constexpr char kClosingRefusal[] = "L'app si sta chiudendo: programma non avviato.";

// Runs the program to its end. Failure: the system error text of a start
// failure, or kClosingRefusal. Both streams are read until they reach
// end-of-file, or, once the program has exited, until they have been silent
// for half a second, and never more than a few seconds after the exit (what
// a leftover background process writes later is not kept). Only the time
// limit and the stop policy end a program that does not end by itself
// (timed_out, stopped: set only when the program itself was still running);
// the run then still collects what was written and the exit status, and
// stops reading half a second after the kill, whatever a process that
// escaped the group (a session of its own) still writes. Without keep_at_most, output is captured
// whole and grows in memory for as long as the program writes.
// Exception-safe: if reading (or the line observer) throws, the descriptors
// are closed and the process group is killed with SIGKILL and the child
// reaped before the exception leaves.
Result<Finished> run_program(const RunSpec& spec);

// Tool query: trimmed, lossily decoded standard output when the program
// started and exited with code 0 within the context's tool query limit;
// nothing otherwise. Inherits the working directory, and the environment
// unless `env` ("NAME=value" entries) is given; standard error is
// discarded. The context's stop request ends it too.
std::optional<std::string> tool_query(const Context& ctx, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>* env = nullptr);

// A tool query whose exit status is the answer: the status of a program
// that started and ended by itself within the limit (any exit code);
// nothing when it did not start, or the limit or the stop ended it.
std::optional<ExitStatus> tool_status(const Context& ctx, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>* env = nullptr);

// The most bytes of one line a failure message carries: a message is one
// line the page shows whole.
inline constexpr size_t kLongestMessageLine = 300;

// Result rules shared by the commands that run programs.
// Install rule: message of a failed install. The last non-blank line of
// standard output, when standard output has one; otherwise the last
// non-blank line of standard error; when neither has one, "errore
// sconosciuto". The line is returned without its line end and untrimmed,
// cut to kLongestMessageLine bytes (at a character boundary, with "…").
std::string install_failure_message(const Finished& run);

// What a failed run said about itself, in one line: the last non-blank line
// of standard error, else of standard output (cut as above), else its exit
// code or signal in words.
std::string failure_detail(const Finished& run);

struct KitResult {
  int codice = 0;
  std::string testo;
};
// The most a kit client run, and each run of the install, keeps of each
// stream: far beyond what they have to say, and small enough that a program
// writing without end cannot exhaust the installer's memory.
inline constexpr size_t kKitOutputKept = size_t{4} << 20;
// Kit rule: the kit result record of a finished client run. When a stream
// was cut, an unfinished UTF-8 sequence at the cut is dropped and `testo`
// ends with a line that says the output was cut.
KitResult kit_result(const Finished& run);

}  // namespace fq
