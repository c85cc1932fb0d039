// The process runner against bare posix_spawn + waitpid, in one run:
//  - tool_query of an instantly exiting program vs. spawning and reaping it;
//  - ambiente with four instant fake programs vs. spawning and reaping the
//    same programs with the same arguments (five starts: claude answers its
//    version, then whether the user is signed in).
// The bare baseline sets the child up as the runner does (standard input
// from /dev/null, standard output into a pipe read to its end, standard
// error to /dev/null), so both sides pay for the same descriptors and the
// same reads and nothing a child prints reaches this program's output.
// The fakes are copies of the compiled instant stand-in (fq_bench_fake,
// found beside this program or named by FQ_BENCH_FAKE), not shell scripts.
// Times are wall-clock (the children's work is not the parent's CPU time).
// On a busy machine separate benchmarks see different load, so the ratios
// that count come from paired runs (bare and subject timed back to back in
// each iteration); the ratios of the separate runs' medians are printed
// beside them.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "context.h"
#include "process.h"
#include "reports.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

namespace fs = std::filesystem;

constexpr const char* kTrue = "/bin/true";

// posix_spawn + read the output to its end + waitpid, with the runner's
// descriptor set-up and nothing else.
void bare_spawn(const char* program, const char* arg, const char* arg2 = nullptr) {
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg), const_cast<char*>(arg2), nullptr};
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, program, &fa, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  close(p[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string fake_program() {
  if (const char* env = std::getenv("FQ_BENCH_FAKE"); env != nullptr && *env != '\0') return env;
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  for (const fs::path& p : {self / "fq_bench_fake", self / "bench" / "fq_bench_fake"}) {
    if (fs::exists(p)) return p.string();
  }
  std::fprintf(stderr, "fq_bench_fake not found beside %s: build it or set FQ_BENCH_FAKE\n", self.c_str());
  std::exit(1);
}

// Four instant fakes laid out so that ambiente starts each once, claude
// twice: a too-old node first in the search, the Node beside the
// executable, claude (--version, then auth status), sw_vers.
struct Fakes {
  std::string root;
  std::string old_node, shipped_node, claude, sw_vers;

  Fakes() {
    char tmpl[] = "/tmp/fq-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    root = tmpl;
    const std::string fake = fake_program();
    old_node = copy(fake, root + "/home/.local/bin/node");
    std::ofstream(old_node + ".version") << "v18.20.4\n";
    shipped_node = copy(fake, root + "/exe/node");
    claude = copy(fake, root + "/home/.local/bin/claude");
    sw_vers = copy(fake, root + "/programs/sw_vers");
  }
  ~Fakes() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static std::string copy(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to);
    return to;
  }
};

Fakes& fakes() {
  static Fakes f;
  return f;
}

void BM_BareSpawnTrue(benchmark::State& state) {
  for (auto _ : state) bare_spawn(kTrue, nullptr);
}

void BM_ToolQueryTrue(benchmark::State& state) {
  const std::vector<std::string> args;
  const fq::Context ctx = fq::make_default_context(std::nullopt, std::nullopt);
  for (auto _ : state) {
    auto answer = fq::tool_query(ctx, kTrue, args);
    if (!answer) state.SkipWithError("no answer from /bin/true");
    benchmark::DoNotOptimize(answer);
  }
}

// The programs ambiente starts, spawned bare.
void bare_spawn_four(const Fakes& f) {
  bare_spawn(f.old_node.c_str(), "--version");
  bare_spawn(f.shipped_node.c_str(), "--version");
  bare_spawn(f.claude.c_str(), "--version");
  bare_spawn(f.claude.c_str(), "auth", "status");
  bare_spawn(f.sw_vers.c_str(), "-productVersion");
}

// A context in which ambiente finds exactly the four fakes.
fq::Context fakes_context(const Fakes& f) {
  setenv("HOME", (f.root + "/home").c_str(), 1);
  fq::Context ctx = fq::make_default_context(std::nullopt, std::nullopt);
  ctx.programs = fq::Programs::under(f.root + "/programs");
  const std::string exe = f.root + "/exe";
  ctx.exe_dir = [exe]() -> std::optional<std::string> { return exe; };
  return ctx;
}

void BM_BareSpawnFour(benchmark::State& state) {
  const Fakes& f = fakes();
  for (auto _ : state) bare_spawn_four(f);
}

void BM_Ambiente(benchmark::State& state) {
  const Fakes& f = fakes();
  const fq::Context ctx = fakes_context(f);
  for (auto _ : state) {
    auto report = fq::ambiente(ctx);
    if (report.node_origine != "incorporato" || !report.claude || report.login != std::optional<bool>(true) ||
        report.macos != "15.1") {
      state.SkipWithError("ambiente did not see the four fakes");
    }
    benchmark::DoNotOptimize(report);
  }
}

// Paired runs: each iteration times the bare spawns and the subject back to
// back (in alternating order), so that load from other processes falls on
// both alike. The counter "ratio" is the median of the per-pair ratios.
template <typename Bare, typename Subject>
void paired(benchmark::State& state, Bare bare, Subject subject) {
  std::vector<double> ratios;
  bool subject_first = false;
  for (auto _ : state) {
    auto time = [](auto&& f) {
      const auto t0 = std::chrono::steady_clock::now();
      f();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double b = 0, s = 0;
    if (subject_first) {
      s = time(subject);
      b = time(bare);
    } else {
      b = time(bare);
      s = time(subject);
    }
    subject_first = !subject_first;
    state.SetIterationTime(s);
    ratios.push_back(s / b);
  }
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
}

void BM_PairedToolQuery(benchmark::State& state) {
  const std::vector<std::string> args;
  const fq::Context ctx = fq::make_default_context(std::nullopt, std::nullopt);
  paired(
      state, [] { bare_spawn(kTrue, nullptr); },
      [&] { benchmark::DoNotOptimize(fq::tool_query(ctx, kTrue, args)); });
}

void BM_PairedAmbiente(benchmark::State& state) {
  const Fakes& f = fakes();
  const fq::Context ctx = fakes_context(f);
  paired(
      state, [&] { bare_spawn_four(f); }, [&] { benchmark::DoNotOptimize(fq::ambiente(ctx)); });
}

BENCHMARK(BM_PairedToolQuery)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_PairedAmbiente)->UseManualTime()->MinTime(4.0);
BENCHMARK(BM_BareSpawnTrue)->UseRealTime();
BENCHMARK(BM_ToolQueryTrue)->UseRealTime();
BENCHMARK(BM_BareSpawnFour)->UseRealTime();
BENCHMARK(BM_Ambiente)->UseRealTime();

// Passes every result on to the console and keeps the medians by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}
  std::map<std::string, double> median_ns;
  std::map<std::string, double> median_ratio;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        median_ns[r.run_name.function_name] = r.GetAdjustedRealTime();
        auto c = r.counters.find("ratio");
        if (c != r.counters.end()) median_ratio[r.run_name.function_name] = c->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  // Defaults for a ratio that holds on a busy machine; flags given on the
  // command line come later and win.
  std::string reps = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps.data(), interleave.data(), aggregates.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  fakes();  // lay out the fake programs before any timing

  RatioReporter reporter;
  std::ostream& out = std::cout;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto ratio = [&](const char* subject, const char* base) -> double {
    auto s = reporter.median_ns.find(subject);
    auto b = reporter.median_ns.find(base);
    if (s == reporter.median_ns.end() || b == reporter.median_ns.end() || b->second <= 0) return -1;
    return s->second / b->second;
  };
  const double one = ratio("BM_ToolQueryTrue", "BM_BareSpawnTrue");
  const double four = ratio("BM_Ambiente", "BM_BareSpawnFour");
  auto print = [&](const char* what, double separate, const char* paired_name) {
    char line[200];
    auto p = reporter.median_ratio.find(paired_name);
    std::snprintf(line, sizeof line, "%s: paired %.3fx, separate runs %.3fx (target <= 1.10x)\n", what,
                  p != reporter.median_ratio.end() ? p->second : -1.0, separate);
    out << line;
  };
  print("tool_query / bare posix_spawn+waitpid", one, "BM_PairedToolQuery");
  print("ambiente (4 fakes, 5 starts) / 5 bare posix_spawn+waitpid", four, "BM_PairedAmbiente");
  return 0;
}
