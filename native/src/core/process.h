// Starting external programs: posix_spawn (no shell), empty standard input,
// both output streams drained together, then waited for. The child's exit
// ends the reading (see run_program), so a background process it leaves
// holding its output cannot keep the caller waiting.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "result.h"

namespace fq {

// "<description> (os error N)" for an errno value.
std::string system_error_text(int err);

struct RunSpec {
  std::string program;                             // path, started as is (argv[0] too)
  std::vector<std::string> args;                   // arguments after argv[0]
  std::optional<std::vector<std::string>> env;     // "NAME=value" entries; nothing = inherited
  std::optional<std::string> cwd;                  // nothing = inherited
};

struct ExitStatus {
  bool signaled = false;  // ended by a signal
  int code = 0;           // exit code, or the signal number when signaled
  bool success() const { return !signaled && code == 0; }
};

struct Finished {
  ExitStatus status;
  std::string out;  // every byte written to standard output
  std::string err;  // every byte written to standard error
};

// Runs the program to its end. Failure: the system error text of a start
// failure. Both streams are read until they reach end-of-file, or, once the
// program has exited, until they have been silent for half a second (what a
// leftover background process writes later is not kept). Output is captured
// whole, with no cap and no time-out: a program that writes without end keeps
// the call waiting while its output grows in memory. Exception-safe: if
// reading throws (bad_alloc), the descriptors are closed and the child is
// killed with SIGKILL and reaped before the exception leaves.
Result<Finished> run_program(const RunSpec& spec);

// Tool query: trimmed, lossily decoded standard output when the program
// started and exited with code 0; nothing otherwise. Inherits environment
// and working directory; standard error is discarded.
std::optional<std::string> tool_query(const std::string& program,
                                      const std::vector<std::string>& args);

// Result rules shared by the commands that run programs.
// Install rule: message of a failed install. The last non-blank line of
// standard output, when standard output has one; otherwise the last
// non-blank line of standard error; when neither has one, "errore
// sconosciuto". The line is returned without its line end and untrimmed.
std::string install_failure_message(const Finished& run);

struct KitResult {
  int codice = 0;
  std::string testo;
};
// Kit rule: the kit result record of a finished client run.
KitResult kit_result(const Finished& run);

// Launch rule: start failure is the system error text; otherwise success.
Result<Nothing> launch(const RunSpec& spec);

}  // namespace fq
