// Everything a command reads from the machine comes through one Context:
// the environment (read afresh at every call), the fixed system program
// paths, the resource and executable directories, the folder picker and the
// wall clock. Production builds the real one; tests point it at fakes.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace fq {

// Fixed paths of the system programs the installer may start.
struct Programs {
  std::string sw_vers = "/usr/bin/sw_vers";
  std::string sysctl = "/usr/sbin/sysctl";
  std::string date = "/bin/date";
  std::string bash = "/bin/bash";
  std::string curl = "/usr/bin/curl";
  std::string osascript = "/usr/bin/osascript";
  std::string open = "/usr/bin/open";

  // Every program replaced by DIR/<base name>, present there or not.
  static Programs under(const std::string& dir);
};

// The process environment, read at every call. Values are raw bytes.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  // Every entry as "NAME=value", in the order the environment holds them.
  virtual std::vector<std::string> entries() const = 0;
};

// Reads the real process environment (environ).
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  std::vector<std::string> entries() const override;
};

// How long the programs the commands start may take. Every limit ends the
// program's whole process group (it runs in one of its own).
struct Limits {
  // A tool query (a --version, sw_vers, date): past it the tool counts as
  // not answering. A `claude` started for the first time under Rosetta is
  // the slowest answer seen, a few seconds.
  std::chrono::milliseconds tool_query{10'000};
  // The install script's download: reaching the server (TLS included), and
  // how long it may go on without receiving a byte.
  std::chrono::milliseconds download_connect{30'000};
  std::chrono::seconds download_stall{60};
  // Once the window is gone: how long a running program may still take to
  // finish (an install cut off halfway leaves more behind than one allowed
  // to end), then how long it has between SIGTERM and SIGKILL.
  std::chrono::milliseconds stop_grace{10'000};
  std::chrono::milliseconds stop_kill{3'000};
};

// Raised once, when the installer is closing; the process runner watches it
// and ends what still runs within the stop limits above.
class StopRequest {
 public:
  StopRequest();
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Any thread; later calls change nothing.
  void request();
  // When it was raised, on the steady clock; nothing before.
  std::optional<std::chrono::steady_clock::time_point> requested_at() const;
  // Becomes readable once raised, and stays so; -1 when no pipe could be had
  // (a watcher then looks again at short intervals).
  int fd() const { return read_fd_; }

 private:
  std::atomic<std::chrono::steady_clock::rep> at_{0};  // 0: not raised
  int read_fd_ = -1, write_fd_ = -1;
};

struct Context {
  const Environment* environment = nullptr;  // never null in a built context
  Programs programs;
  Limits limits;
  // Null: nothing ever asks the running programs to stop.
  std::shared_ptr<StopRequest> stop;
  // The account's home directory from the user database, for when HOME is
  // unset; nothing when the database has none.
  std::function<std::optional<std::string>()> account_home;
  // The account's login shell from the user database (what Terminal
  // starts); nothing when the database has none.
  std::function<std::optional<std::string>()> account_shell;
  // The host's resource directory (holds resources/starter and resources/kit.mjs),
  // or the host's error text when it cannot tell.
  std::function<Result<std::string>()> resource_dir;
  // Directory of the running executable, when the host can tell.
  std::function<std::optional<std::string>()> exe_dir;
  // The folder picker: the chosen path (raw bytes) or nothing when cancelled.
  std::function<std::optional<std::string>(const std::string& title)> pick_folder;
  // The wall clock.
  std::function<timespec()> clock;
  // The progress channel: each line of a long run's output (the Claude Code
  // install), without its line end, as it arrives; called on the thread that
  // runs the command. Empty: nobody listens.
  std::function<void(std::string_view line)> progress;

  std::optional<std::string> env(std::string_view name) const { return environment->get(name); }
};

// The real context: process environment, system programs, the real clock;
// no folder picker (cancel) unless the host sets one. The directories are
// the host's to tell: where its executable lies (sys::executable_dir() on
// Linux, Contents/MacOS in a Mac bundle) and its resource directory (the
// executable's on Linux, Contents/Resources on a Mac); an unknown one makes
// the commands that need it say so.
Context make_default_context(std::optional<std::string> exe_dir,
                             std::optional<std::string> resource_dir);

}  // namespace fq
