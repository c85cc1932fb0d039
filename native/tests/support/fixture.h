// Test fixtures: temporary directories, fake programs, an in-memory
// environment, and running fenduro-call as a child process.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "context.h"
#include "support/environment.h"

namespace fqtest {

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes a file (parents created) with the given permission bits.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

// Writes an executable /bin/sh script `dir/name` whose body follows the #! line.
std::string write_script(const std::string& dir, const std::string& name, const std::string& body);

// A context over a fake environment: programs under `programs_dir` (when
// given), no resource or executable directory unless set, picker cancels,
// a fixed clock.
fq::Context make_context(const FakeEnvironment& env, const std::string& programs_dir = "");

struct CallOutcome {
  int exit_code = -1;          // -1 when ended by a signal
  std::string out, err;        // raw streams
  nlohmann::json json;         // the parsed output line (null when unparsable)
  bool ok() const { return json.is_object() && json.contains("ok"); }
  const nlohmann::json& value() const { return json.at("ok"); }
  std::string error() const { return json.value("err", std::string()); }
};

// Runs build/fenduro-call with exactly `env` ("NAME=value") as environment.
CallOutcome call(const std::vector<std::string>& options, const std::string& name,
                 const std::string& args_json, const std::vector<std::string>& env);

// Whether the process whose id a test child wrote to `file` has ended
// within a few seconds: gone, or a zombie left for whoever adopted it.
bool process_ended(const std::string& file);

// Path of a program built beside the tests (fenduro-call, fenduro-quarn…).
std::string built(const std::string& name);

// The OS file that serves sys.h in this test program (support/os_file.cpp):
// what the system can tell (the umask, for one) differs between them.
enum class OsFile { Linux, Darwin, Plain };
OsFile os_file();

// From the call on, any single allocation in this process above `bytes`
// throws std::bad_alloc, as under a tight memory limit: running out of
// memory on every system alike, without the system's limits (Linux and
// macOS treat RLIMIT_AS differently). For a forked test child only.
void fail_allocations_above(size_t bytes);

// Guards a scope that a time limit of the code under test must end: when the
// scope is still running after `bound`, writes "watchdog: <what>" with the
// test's name to standard error and ends the test program with status 3. A
// limit that no longer holds then fails in seconds with its reason, instead
// of hanging until CTest's timeout. `bound` is generous: a loaded machine
// must never trip it.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds bound, std::string what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace fqtest
