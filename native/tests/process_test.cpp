// The process runner: start failures, exit status, both streams drained
// together, and the result rules built on a finished run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "support/fixture.h"

namespace {

using fq::Finished;
using fq::RunSpec;

// A run of `program` with `args`; environment and working directory
// inherited unless given.
RunSpec spec_of(std::string program, std::vector<std::string> args,
                std::optional<std::vector<std::string>> env = std::nullopt,
                std::optional<std::string> cwd = std::nullopt) {
  RunSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.env = std::move(env);
  spec.cwd = std::move(cwd);
  return spec;
}

// A context with the default limits and no stop request.
const fq::Context& plain_context() {
  static const fqtest::FakeEnvironment env;
  static const fq::Context ctx = fqtest::make_context(env);
  return ctx;
}

TEST(Process, SystemErrorTextCarriesDescriptionAndNumber) {
  EXPECT_EQ(fq::system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(fq::system_error_text(EACCES), "Permission denied (os error 13)");
}

struct QueryCase {
  const char* label;
  const char* body;  // shell script body
  std::optional<std::string> answer;
};

class ToolQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ToolQuery, AnswersOnlyOnExitCodeZero) {
  const QueryCase& c = GetParam();
  fqtest::TempDir dir;
  const std::string prog = fqtest::write_script(dir.path(), "tool", c.body);
  EXPECT_EQ(fq::tool_query(plain_context(), prog, {"--version"}), c.answer) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ToolQuery,
    ::testing::Values(
        QueryCase{"trimmed", "printf '  v22.11.0 \\n\\n'", std::string("v22.11.0")},
        QueryCase{"prints then exits 1", "echo v22.11.0; exit 1", std::nullopt},
        QueryCase{"prints nothing, exits 0", "exit 0", std::string()},
        QueryCase{"killed by a signal", "echo v22; kill -9 $$", std::nullopt},
        QueryCase{"standard error is ignored", "echo risposta; echo rumore >&2", std::string("risposta")},
        QueryCase{"invalid UTF-8 replaced", "printf 'a\\377b'", std::string("a\xEF\xBF\xBD" "b")}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Process, ToolQueryPassesArgumentsWithoutAShell) {
  fqtest::TempDir dir;
  const std::string prog = fqtest::write_script(dir.path(), "tool", "printf '%s|' \"$@\"");
  EXPECT_EQ(fq::tool_query(plain_context(), prog, {"-p", "a b", "$HOME;*"}), std::string("-p|a b|$HOME;*|"));
}

TEST(Process, ToolQueryOfAMissingOrNonExecutableProgramIsAbsent) {
  fqtest::TempDir dir;
  EXPECT_EQ(fq::tool_query(plain_context(), dir / "manca", {}), std::nullopt);
  fqtest::write_file(dir / "noexec", "#!/bin/sh\necho v22\n", 0644);
  EXPECT_EQ(fq::tool_query(plain_context(), dir / "noexec", {"--version"}), std::nullopt);
}

TEST(Process, StartFailuresAreSystemErrorTexts) {
  fqtest::TempDir dir;
  auto missing = fq::run_program(spec_of(dir / "manca", {}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  fqtest::write_file(dir / "noexec", "echo x\n", 0644);
  auto noexec = fq::run_program(spec_of(dir / "noexec", {}));
  ASSERT_FALSE(noexec.ok());
  EXPECT_EQ(noexec.error(), "Permission denied (os error 13)");

  // A working directory that cannot be entered fails the start, too.
  auto nocwd = fq::run_program(spec_of("/bin/pwd", {}, std::nullopt, dir / "non/esiste"));
  ASSERT_FALSE(nocwd.ok());
  EXPECT_EQ(nocwd.error(), "No such file or directory (os error 2)");
}

TEST(Process, RunsInTheGivenDirectoryWithExactlyTheGivenEnvironment) {
  fqtest::TempDir dir;
  const std::string prog = fqtest::write_script(
      dir.path(), "show", "pwd; env | LC_ALL=C sort; read line && echo lettura; exit 3");
  fqtest::write_file(dir / "sub dir/x", "");
  auto run = fq::run_program(
      spec_of(prog, {}, std::vector<std::string>{"HOME=/h", "PATH=/usr/bin:/bin", "A=b c"}, dir / "sub dir"));
  ASSERT_TRUE(run.ok()) << run.error();
  // `read` meets end-of-file at once, so "lettura" never appears; the
  // shell may add PWD (and OLDPWD/SHLVL) of its own.
  EXPECT_EQ(run->out.find(dir / "sub dir\n"), 0u) << run->out;
  EXPECT_NE(run->out.find("\nA=b c\n"), std::string::npos) << run->out;
  EXPECT_NE(run->out.find("\nHOME=/h\n"), std::string::npos) << run->out;
  EXPECT_EQ(run->out.find("lettura"), std::string::npos);
  EXPECT_EQ(run->out.find("FQ_"), std::string::npos);
  EXPECT_FALSE(run->status.signaled);
  EXPECT_EQ(run->status.code, 3);
}

TEST(Process, InheritsTheEnvironmentWhenNoneIsGiven) {
  ::setenv("FQ_PROCESS_TEST_MARK", "eredita", 1);
  auto run = fq::run_program(spec_of("/usr/bin/env", {}));
  ::unsetenv("FQ_PROCESS_TEST_MARK");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_NE(run->out.find("FQ_PROCESS_TEST_MARK=eredita\n"), std::string::npos);
}

TEST(Process, SignalIsReportedAndKitCodeIsMinusOne) {
  fqtest::TempDir dir;
  const std::string prog = fqtest::write_script(dir.path(), "k", "printf parziale; kill -TERM $$");
  auto run = fq::run_program(spec_of(prog, {}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.signaled);
  EXPECT_EQ(run->status.code, SIGTERM);
  auto kit = fq::kit_result(*run);
  EXPECT_EQ(kit.codice, -1);
  EXPECT_EQ(kit.testo, "parziale");
}

// A child that writes 64 MiB to each stream, alternating between them in
// 64 KiB pieces: reading one stream to its end before the other would stall.
TEST(Process, DrainsBothLargeStreamsTogether) {
  const std::string script =
      "my $o = 'o' x 65536; my $e = 'e' x 65536; $| = 1; select(STDERR); $| = 1; select(STDOUT);"
      "for (1..1024) { print STDOUT $o; print STDERR $e; }";
  auto run = fq::run_program(spec_of("/usr/bin/perl", {"-e", script}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.success());
  ASSERT_EQ(run->out.size(), 64u << 20);
  ASSERT_EQ(run->err.size(), 64u << 20);
  EXPECT_EQ(run->out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(run->err.find_first_not_of('e'), std::string::npos);
}

// A program whose output is watched line by line: every line of both
// streams, without its line end, and the last one without a line feed
// once its stream ends; what is captured stays the same.
TEST(ProcessLines, EveryLineOfBothStreamsIsReported) {
  std::vector<std::string> seen;
  RunSpec spec = spec_of("/bin/sh",
               {"-c",
                "printf 'ab'; sleep 0.05; printf 'c\\r\\nd\\n\\ne'; sleep 0.05; printf 'x\\ny' >&2; "
                "sleep 0.05; printf 'z' >&2"},
               std::nullopt,
               std::nullopt);
  spec.on_line = [&](std::string_view line) { seen.emplace_back(line); };
  auto run = fq::run_program(spec);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"abc", "d", "", "x", "e", "yz"}));
  EXPECT_EQ(run->out, "abc\r\nd\n\ne");
  EXPECT_EQ(run->err, "x\nyz");
}

// Lines arrive while the program runs: it waits for a file that only the
// observer, on seeing its first line, creates.
TEST(ProcessLines, LinesArriveWhileTheProgramRuns) {
  fqtest::TempDir dir;
  const std::string flag = dir / "visto";
  RunSpec spec = spec_of("/bin/sh",
               {"-c",
                "echo pronto; i=0; while [ ! -e \"$1\" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
                "[ -e \"$1\" ] && echo visto || echo mai",
                "sh", flag},
               std::nullopt,
               std::nullopt);
  std::vector<std::string> seen;
  spec.on_line = [&](std::string_view line) {
    seen.emplace_back(line);
    if (line == "pronto") fqtest::write_file(flag, "");
  };
  auto run = fq::run_program(spec);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"pronto", "visto"}));
}

TEST(ProcessLines, AnOverlongLineIsReportedCut) {
  std::vector<std::string> seen;
  RunSpec spec = spec_of("/usr/bin/perl", {"-e", "$| = 1; print 'x' x 100000, \"\\n\"; print 'y' x 70000"},
               std::nullopt, std::nullopt);
  spec.on_line = [&](std::string_view line) { seen.emplace_back(line); };
  auto run = fq::run_program(spec);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::string(fq::kLongestReportedLine, 'x'));
  EXPECT_EQ(seen[1], std::string(fq::kLongestReportedLine, 'y'));
  EXPECT_EQ(run->out.size(), 170001u);
}

// With keep_at_most, each stream keeps that many bytes and the rest is
// read and dropped: the program runs to its end unblocked.
TEST(Process, KeepsAtMostTheLimitOfEachStream) {
  constexpr size_t kLimit = 100000;
  for (size_t written : {kLimit - 1, kLimit, kLimit + 1, 5 * kLimit + 12345, size_t{48} << 20}) {
    RunSpec spec = spec_of("/usr/bin/perl",
                 {"-e", "$n = $ARGV[0]; while ($n > 0) { $k = $n < 65536 ? $n : 65536; print 'a' x $k; "
                        "print STDERR 'e' x $k; $n -= $k } print STDERR \"\\n\"",
                  std::to_string(written)},
                 std::nullopt,
                 std::nullopt);
    spec.keep_at_most = kLimit;
    auto run = fq::run_program(spec);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_TRUE(run->status.success()) << written;
    EXPECT_EQ(run->out, std::string(std::min(written, kLimit), 'a')) << written;
    EXPECT_EQ(run->out_cut, written > kLimit) << written;
    EXPECT_EQ(run->err.size(), std::min(written + 1, kLimit)) << written;
    EXPECT_EQ(run->err_cut, written + 1 > kLimit) << written;
  }
}

// Open descriptors of this process (/dev/fd lists them on Linux and macOS).
int open_fds() {
  int n = 0;
  if (DIR* d = ::opendir("/dev/fd")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// The process whose id a test child wrote to `file` is gone: neither running
// nor a zombie waiting to be reaped (kill(pid, 0) still finds a zombie).
bool process_gone(const std::string& file) {
  const std::string text = fqtest::read_file(file);
  if (text.empty()) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(text));
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Kills, at the end of a test, the background process that a child left
// behind (its id in `file`), so that nothing outlives the test.
struct KillLater {
  std::string file;
  ~KillLater() {
    const std::string text = fqtest::read_file(file);
    if (!text.empty()) ::kill(static_cast<pid_t>(std::stol(text)), SIGKILL);
  }
};

TEST(Process, NoDescriptorOrChildIsLeftAfterARunOrAStartFailure) {
  fqtest::TempDir dir;
  const std::string prog =
      fqtest::write_script(dir.path(), "p", "echo $$ > \"$1\"; echo fuori; echo errore >&2; exit 2");
  const int before = open_fds();
  auto run = fq::run_program(spec_of(prog, {dir / "pid"}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "fuori\n");
  EXPECT_EQ(run->err, "errore\n");
  EXPECT_EQ(run->status.code, 2);
  EXPECT_TRUE(process_gone(dir / "pid"));
  EXPECT_EQ(fq::tool_query(plain_context(), prog, {dir / "pid2"}), std::nullopt);
  EXPECT_TRUE(process_gone(dir / "pid2"));
  EXPECT_FALSE(fq::run_program(spec_of(dir / "manca", {})).ok());
  EXPECT_FALSE(fq::run_program(spec_of(prog, {}, std::nullopt, dir / "manca")).ok());
  EXPECT_EQ(open_fds(), before);
}

// A child that leaves a background process holding its output open: the run
// ends with the child (after the short wait for late output), not with the
// background process, and keeps what the child wrote.
TEST(Process, ABackgroundProcessHoldingTheOutputDoesNotKeepTheRunWaiting) {
  fqtest::TempDir dir;
  KillLater bg{dir / "bg"};
  const std::string prog = fqtest::write_script(
      dir.path(), "p",
      "echo subito; echo avviso >&2\n"
      "(exec perl -e 'sleep 30; print \"tardi\\n\"; print STDERR \"tardi\\n\"') &\n"
      "echo $! > \"$1\"; exit 3");
  const int before = open_fds();
  const auto t0 = std::chrono::steady_clock::now();
  auto run = fq::run_program(spec_of(prog, {bg.file}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_LT(seconds_since(t0), 10.0);  // the background process lives 30 s
  EXPECT_EQ(run->out, "subito\n");
  EXPECT_EQ(run->err, "avviso\n");
  EXPECT_FALSE(run->status.signaled);
  EXPECT_EQ(run->status.code, 3);
  EXPECT_EQ(open_fds(), before);

  // The same for a tool query (a `node --version` that leaves a worker).
  KillLater bg2{dir / "bg2"};
  const std::string tool = fqtest::write_script(
      dir.path(), "node", "echo v22.1.0; (exec sleep 30) & echo $! > \"$1\"; exit 0");
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(fq::tool_query(plain_context(), tool, {bg2.file}), std::string("v22.1.0"));
  EXPECT_LT(seconds_since(t1), 10.0);
}

// Programs that never end by themselves: one that sleeps, one that first
// closes its output (so only its exit can end the run), one that writes
// without end. Each leaves a sleeping process in its group, which ends with
// it; the run keeps what was written.
TEST(ProcessLimits, TheTimeLimitEndsTheWholeGroup) {
  const fqtest::Watchdog watchdog(std::chrono::seconds(20), "the run's time limit did not end it");
  struct Case {
    const char* body;
    const char* out;  // what the run keeps; null: the first MiB, cut
  } cases[] = {
      {"echo prima; exec sleep 1000", "prima\n"},
      {"exec >&- 2>&-; exec sleep 1000", ""},
      {"exec yes", nullptr},
  };
  for (const auto& [body, out] : cases) {
    fqtest::TempDir dir;
    KillLater bg{dir / "bg"};
    const std::string prog = fqtest::write_script(
        dir.path(), "p", "(exec sleep 1000) & echo $! > \"$1\"\n" + std::string(body));
    RunSpec spec = spec_of(prog, {bg.file});
    spec.time_limit = std::chrono::milliseconds(300);
    spec.keep_at_most = 1 << 20;
    const auto t0 = std::chrono::steady_clock::now();
    auto run = fq::run_program(spec);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_LT(seconds_since(t0), 5.0) << body;
    EXPECT_TRUE(run->timed_out) << body;
    EXPECT_FALSE(run->stopped) << body;
    EXPECT_TRUE(run->status.signaled && run->status.code == SIGKILL) << body;
    EXPECT_TRUE(fqtest::process_ended(bg.file)) << body;
    if (out != nullptr) {
      EXPECT_EQ(run->out, out) << body;
    } else {
      EXPECT_TRUE(run->out_cut);
      EXPECT_EQ(run->out.size(), size_t{1} << 20);
    }
  }
}

// A tool that never answers counts as not answering, within its limit.
TEST(ProcessLimits, ASilentToolGivesNoAnswer) {
  const fqtest::Watchdog watchdog(std::chrono::seconds(20), "the tool query's limit did not end the tool");
  fqtest::TempDir dir;
  KillLater bg{dir / "bg"};
  const std::string tool =
      fqtest::write_script(dir.path(), "claude", "(exec sleep 1000) & echo $! > \"$1\"; echo 2.0.0; exec sleep 1000");
  fqtest::FakeEnvironment env;
  fq::Context ctx = fqtest::make_context(env);
  ctx.limits.tool_query = std::chrono::milliseconds(300);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fq::tool_query(ctx, tool, {bg.file}), std::nullopt);
  EXPECT_LT(seconds_since(t0), 5.0);
  EXPECT_TRUE(fqtest::process_ended(bg.file));
}

// Once the installer is closing, a run gets the grace, then SIGTERM for its
// whole group, then SIGKILL for what ignored it; after the grace nothing new
// starts.
TEST(ProcessLimits, TheStopRequestEndsTheGroupAfterItsGrace) {
  const fqtest::Watchdog watchdog(std::chrono::seconds(20), "the stop request did not end the run");
  struct Case {
    const char* body;
    int signal;
  } cases[] = {
      {"(exec sleep 1000) & echo $! > \"$1\"; exec sleep 1000", SIGTERM},
      {"trap '' TERM; (exec sleep 1000) & echo $! > \"$1\"; while :; do sleep 0.05; done", SIGKILL},
  };
  for (const auto& c : cases) {
    fqtest::TempDir dir;
    KillLater bg{dir / "bg"};
    const std::string prog = fqtest::write_script(dir.path(), "p", c.body);
    auto stop = std::make_shared<fq::StopRequest>();
    RunSpec spec = spec_of(prog, {bg.file});
    spec.stop = fq::StopPolicy{stop, std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop->request();
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto run = fq::run_program(spec);
    closer.join();
    ASSERT_TRUE(run.ok()) << run.error();
    const double took = seconds_since(t0);
    EXPECT_GE(took, 0.45) << c.body;  // not before the grace
    EXPECT_LT(took, 5.0) << c.body;
    EXPECT_TRUE(run->stopped) << c.body;
    EXPECT_TRUE(run->status.signaled) << c.body;
    EXPECT_EQ(run->status.code, c.signal) << c.body;
    EXPECT_TRUE(fqtest::process_ended(bg.file)) << c.body;
  }

  fqtest::TempDir dir;
  auto stop = std::make_shared<fq::StopRequest>();
  stop->request();
  RunSpec late = spec_of("/bin/sh", {"-c", "touch \"$0\"", dir / "partito"});
  late.stop = fq::StopPolicy{stop, std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  auto refused = fq::run_program(late);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), fq::kClosingRefusal);
  EXPECT_FALSE(fqtest::exists(dir / "partito"));
  // Within the grace a run still starts, and one that ends by itself is not stopped.
  late.stop.grace = std::chrono::seconds(60);
  auto within = fq::run_program(late);
  ASSERT_TRUE(within.ok()) << within.error();
  EXPECT_TRUE(within->status.success());
  EXPECT_FALSE(within->stopped);
  EXPECT_TRUE(fqtest::exists(dir / "partito"));
}

// With SIGCHLD ignored (a parent may leave it so to the installer) the
// system reaps children itself, and their exit status is lost: such a run
// must not pass for a clean exit, nor a tool query for an answer.
TEST(Process, AChildWhoseStatusIsLostIsNoCleanExit) {
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  struct Restore {
    struct sigaction& old;
    ~Restore() { ::sigaction(SIGCHLD, &old, nullptr); }
  } restore{old};
  auto run = fq::run_program(spec_of("/bin/sh", {"-c", "echo fatto; exit 0"}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "fatto\n");
  EXPECT_FALSE(run->status.success());
  EXPECT_EQ(fq::tool_query(plain_context(), "/bin/sh", {"-c", "echo 2.0.0; exit 0"}), std::nullopt);
}

// A process that leaves the run's group for a session of its own and writes
// every 0.2 s for ever: no limit reaches it, and it would keep the reading
// alive. A tool query still answers with what its program said (the ticks
// among it), a stopped
// run ends within the stop's bound, a run without limits ends a few seconds
// after its program; the escaped writer dies at its next write into the
// closed pipe.
TEST(ProcessLimits, AWriterInASessionOfItsOwnKeepsNothingOpen) {
  const fqtest::Watchdog watchdog(std::chrono::seconds(30), "a writer outside the run's group kept it open");
  // Leaves the run's group for a session of its own, writes its pid to its
  // argument, then "tick" for ever.
  const std::string writer_program =
      "use POSIX; POSIX::setsid() or die; open(my $f, '>', $ARGV[0]) or die; print $f \"$$\\n\"; close $f;\n"
      "$| = 1; while (1) { print \"tick\\n\"; select(undef, undef, undef, 0.2) }\n";
  enum Kind { kToolQuery, kStopped, kUnlimited };
  const struct {
    const char* label;
    Kind kind;
    const char* then;  // what the program does once the writer runs
    double most_s;     // the bound on the whole call
  } cases[] = {
      {"tool query", kToolQuery, "echo 2.0.0; exit 0", 5.0},
      {"stopped run", kStopped, "echo prima; exec sleep 1000", 5.0},
      {"run without limits", kUnlimited, "echo prima; exit 0", 8.0},
  };
  for (const auto& c : cases) {
    fqtest::TempDir dir;
    KillLater writer{dir / "writer"};
    fqtest::write_file(dir / "writer.pl", writer_program);
    const std::string prog = fqtest::write_script(
        dir.path(), "p",
        "(exec perl '" + (dir / "writer.pl") + "' \"$1\") &\nwhile [ ! -s \"$1\" ]; do sleep 0.01; done\n" + c.then);
    const auto t0 = std::chrono::steady_clock::now();
    if (c.kind == kToolQuery) {
      fqtest::FakeEnvironment env;
      fq::Context ctx = fqtest::make_context(env);
      ctx.limits.tool_query = std::chrono::milliseconds(300);
      // The writer's ticks share the tool's output; its own line is there.
      const auto answer = fq::tool_query(ctx, prog, {writer.file});
      ASSERT_TRUE(answer.has_value()) << c.label;
      EXPECT_NE(("\n" + *answer + "\n").find("\n2.0.0\n"), std::string::npos) << c.label << ": " << *answer;
    } else {
      RunSpec spec = spec_of(prog, {writer.file});
      auto stop = std::make_shared<fq::StopRequest>();
      if (c.kind == kStopped) {
        spec.stop = fq::StopPolicy{stop, std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
        stop->request();
      }
      auto run = fq::run_program(spec);
      ASSERT_TRUE(run.ok()) << c.label << ": " << run.error();
      EXPECT_NE(("\n" + run->out).find("\nprima\n"), std::string::npos) << c.label << ": " << run->out;
      EXPECT_EQ(run->stopped, c.kind == kStopped) << c.label;
      if (c.kind == kStopped) {
        EXPECT_TRUE(run->status.signaled && run->status.code == SIGTERM) << c.label;
      } else {
        EXPECT_TRUE(run->status.success()) << c.label;
      }
    }
    EXPECT_LT(seconds_since(t0), c.most_s) << c.label;
    EXPECT_TRUE(fqtest::process_ended(writer.file)) << c.label << ": the writer lives on";
  }
}

// Output that a grandchild writes shortly after the child's exit is kept, and
// so is output that keeps coming in short intervals for longer than the wait
// after exit (each piece starts the wait again).
TEST(Process, OutputArrivingSoonAfterTheExitIsKept) {
  auto late = fq::run_program(
      spec_of("/bin/sh", {"-c", "(sleep 0.1; echo dopo; echo fine >&2) & echo prima; exit 0"},
              std::nullopt, std::nullopt));
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(late->out, "prima\ndopo\n");
  EXPECT_EQ(late->err, "fine\n");
  EXPECT_TRUE(late->status.success());

  auto trickle = fq::run_program(spec_of(
      "/bin/sh", {"-c", "(for i in 1 2 3 4 5 6 7 8; do sleep 0.1; echo $i; done) & exit 4"},
      std::nullopt, std::nullopt));
  ASSERT_TRUE(trickle.ok()) << trickle.error();
  EXPECT_EQ(trickle->out, "1\n2\n3\n4\n5\n6\n7\n8\n");
  EXPECT_EQ(trickle->status.code, 4);
}

#if defined(__SANITIZE_ADDRESS__)
#define FQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FQ_UNDER_ASAN 1
#endif
#endif

// Reading the output runs out of memory (in a forked process, where large
// allocations then fail): the exception leaves run_program with every
// descriptor closed and the child killed and reaped.
TEST(ProcessDeathTest, RunningOutOfMemoryWhileReadingClosesAndReapsTheChild) {
#ifdef FQ_UNDER_ASAN
  GTEST_SKIP() << "under AddressSanitizer the sanitizer's own operator new serves, with no "
                  "switch that makes it fail (support/allocation.cpp)";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fqtest::TempDir dir;
  const std::string pid_file = dir / "pid";
  auto body = [&] {
    const int before = open_fds();
    // The growing capture string fails long before an endless writer stops.
    fqtest::fail_allocations_above(size_t{64} << 20);
    try {
      (void)fq::run_program(spec_of(
          "/usr/bin/perl",
          {"-e", "open F, '>', $ARGV[0]; print F $$; close F; $x = 'x' x 65536; print $x while 1",
           pid_file},
          std::nullopt, std::nullopt));
      ::_exit(11);  // the endless writer cannot have ended
    } catch (const std::bad_alloc&) {
    }
    if (open_fds() != before) ::_exit(12);
    if (!process_gone(pid_file)) ::_exit(13);
    ::_exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
#endif
}

Finished finished(std::string out, std::string err, int code = 1) {
  Finished f;
  f.status.code = code;
  f.out = std::move(out);
  f.err = std::move(err);
  return f;
}

struct InstallCase {
  const char* out;
  const char* err;
  const char* message;
};

class InstallMessage : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallMessage, LastNonBlankLineOfErrThenOut) {
  const InstallCase& c = GetParam();
  EXPECT_EQ(fq::install_failure_message(finished(c.out, c.err)), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, InstallMessage,
    ::testing::Values(
        InstallCase{"scarico\nfallito qui\n\n", "curl: (6) host\n", "fallito qui"},
        InstallCase{"", "primo\r\n  secondo  \r\n \t\n", "  secondo  "},
        InstallCase{"  \n\n", "", "errore sconosciuto"},
        InstallCase{"", "", "errore sconosciuto"},
        InstallCase{"ultima senza a capo", "x\n", "ultima senza a capo"},
        InstallCase{"", "bad \xFF byte\n", "bad \xEF\xBF\xBD byte"}));

// A failure message is one line the page shows whole: a line of any
// length is cut at a character boundary, marked with "…".
TEST(Process, FailureLinesAreBounded) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string huge = fq::install_failure_message(finished(std::string(64 << 20, 'x'), ""));
  EXPECT_EQ(huge, std::string(fq::kLongestMessageLine, 'x') + ellipsis);
  std::string accented(fq::kLongestMessageLine - 1, 'a');
  for (int i = 0; i < 10; ++i) accented += "\xC3\xA8";
  EXPECT_EQ(fq::install_failure_message(finished("", accented)),
            std::string(fq::kLongestMessageLine - 1, 'a') + ellipsis);
  EXPECT_EQ(fq::failure_detail(finished("", std::string(1000, 'e') + "\n")).size(),
            fq::kLongestMessageLine + ellipsis.size());
}

// What a failed launcher program said: standard error first, then its output,
// then its exit in words.
TEST(Process, FailureDetail) {
  EXPECT_EQ(fq::failure_detail(finished("stampato\n", "execution error: no (-1743)\n \n")),
            "execution error: no (-1743)");
  EXPECT_EQ(fq::failure_detail(finished("solo uscita\n", " \n")), "solo uscita");
  EXPECT_EQ(fq::failure_detail(finished("", "", 3)), "codice di uscita 3");
  Finished killed = finished("", "", SIGKILL);
  killed.status.signaled = true;
  EXPECT_EQ(fq::failure_detail(killed), "terminato dal segnale 9");
}

TEST(Process, KitResultAppendsTrimmedErrorOutput) {
  auto both = fq::kit_result(finished("parola", "  altra \n", 4));
  EXPECT_EQ(both.codice, 4);
  EXPECT_EQ(both.testo, "parola\naltra");
  // Standard output is kept untrimmed; blank error output adds nothing.
  auto only_out = fq::kit_result(finished(" ok \n", " \n", 0));
  EXPECT_EQ(only_out.codice, 0);
  EXPECT_EQ(only_out.testo, " ok \n");
  EXPECT_EQ(fq::kit_result(finished("", "\xFF")).testo, "\n\xEF\xBF\xBD");
}

// A cut stream: a UTF-8 sequence the cut left unfinished is dropped (not
// shown as a replacement character) and the text ends with the note.
TEST(Process, KitResultOfACutRunEndsWithTheNote) {
  const std::string note = "\n[… output troncato: mostrati solo i primi 4 MiB di ogni flusso]";
  struct Case {
    std::string out, err;
    bool out_cut, err_cut;
    std::string testo;
  } cases[] = {
      {"abc\xC3", "", true, false, "abc" + note},
      {"abc\xE2\x82", "", true, false, "abc" + note},
      {"abc\xF0\x9F\x98", "", true, false, "abc" + note},
      {"abc\xC3\xA8", "", true, false, "abc\xC3\xA8" + note},
      {"abc\xC3", "", false, false, "abc\xEF\xBF\xBD"},
      {"out", "err \xE2\x82", false, true, "out\nerr" + note},
  };
  for (const auto& c : cases) {
    Finished f = finished(c.out, c.err, 0);
    f.out_cut = c.out_cut;
    f.err_cut = c.err_cut;
    EXPECT_EQ(fq::kit_result(f).testo, c.testo) << c.out;
  }
}

}  // namespace
