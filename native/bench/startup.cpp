// Start-up time and resident memory of the installer beside the minimal
// WebKitGTK program, in the same run, under the display in DISPLAY.
//
//   startup_bench INSTALLER MINIMAL FAKE_TOOL [ROUNDS] [REST_SECONDS]
//
// Start-up: from just before posix_spawn to the moment the page's first
// command reached the native side. The installer's first command is
// `ambiente`, whose first probe runs `node --version`; HOME/.local/bin/node
// is FAKE_TOOL, which appends CLOCK_MONOTONIC to FQ_BENCH_STAMP as it starts.
// That time is late by the hand-over to the command worker and one spawn
// (well under a millisecond here), so the installer's figure is an upper
// bound. The minimal program appends the same clock when its one message
// arrives. The shipped installer is run unchanged.
//
// Memory: REST_SECONDS after that first command (the page settled on screen
// 1), the resident set (VmRSS) and the proportional set (Pss) summed over the
// program and every descendant: the WebKit web and network processes.
//
// The programs run in turns, the order swapped every round, one warm-up
// turn each first; medians are printed as lines "RESULT name value" (seconds
// or bytes) after one line per turn.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

extern char** environ;

namespace {

using fqbench::median;

namespace fs = std::filesystem;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(out[i]) + "/task", ec)) {
      std::ifstream children(task.path() / "children");
      pid_t c;
      while (children >> c) out.push_back(c);
    }
  }
  return out;
}

// A "Name:   N kB" field of a /proc file, in bytes; 0 when absent.
long long proc_kb(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1) * 1024;
  }
  return 0;
}

struct Memory {
  long long rss = 0, pss = 0;
  int processes = 0;
  std::string parts;  // "name rss/pss MiB" of each process
};

Memory tree_memory(pid_t root) {
  Memory m;
  for (pid_t p : descendants(root)) {
    const std::string dir = "/proc/" + std::to_string(p);
    const long long rss = proc_kb(dir + "/status", "VmRSS");
    const long long pss = proc_kb(dir + "/smaps_rollup", "Pss");
    std::string name;
    std::getline(std::ifstream(dir + "/comm"), name);
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.1f/%.1f", m.parts.empty() ? "" : ", ", name.c_str(),
                  rss / 1048576.0, pss / 1048576.0);
    m.parts += part;
    m.rss += rss;
    m.pss += pss;
    ++m.processes;
  }
  return m;
}

long long first_stamp(const std::string& path) {
  std::ifstream in(path);
  long long v = 0, best = 0;
  while (in >> v) best = best == 0 ? v : std::min(best, v);
  return best;
}

struct Turn {
  double startup = 0;  // seconds
  Memory memory;
};

bool run_turn(const std::string& program, const std::string& home, const std::string& stamp,
              double rest_seconds, Turn& turn) {
  fs::remove(stamp);
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "HOME=", 5) == 0 || std::strncmp(*e, "FQ_BENCH_STAMP=", 15) == 0) continue;
    env_store.emplace_back(*e);
  }
  env_store.push_back("HOME=" + home);
  env_store.push_back("FQ_BENCH_STAMP=" + stamp);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, (home + "/programma.log").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::string prog = program;
  char* argv[] = {prog.data(), nullptr};
  pid_t pid = -1;
  const long long t0 = now_ns();
  const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::fprintf(stderr, "startup_bench: %s: %s\n", program.c_str(), std::strerror(rc));
    return false;
  }

  long long arrived = 0;
  for (int i = 0; i < 3000 && arrived == 0; ++i) {  // up to 60 s
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    arrived = first_stamp(stamp);
    int status;
    if (arrived == 0 && waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "startup_bench: %s ended before its first message (see %s/programma.log)\n",
                   program.c_str(), home.c_str());
      return false;
    }
  }
  bool ok = arrived != 0;
  if (ok) {
    turn.startup = static_cast<double>(arrived - t0) / 1e9;
    // Rest, then the median of three samples half a second apart.
    std::this_thread::sleep_for(std::chrono::duration<double>(rest_seconds));
    std::vector<Memory> samples;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      samples.push_back(tree_memory(pid));
    }
    std::sort(samples.begin(), samples.end(), [](auto& a, auto& b) { return a.rss < b.rss; });
    turn.memory = samples[1];
  } else {
    std::fprintf(stderr, "startup_bench: no message from %s within 60 s\n", program.c_str());
  }

  const std::vector<pid_t> tree = descendants(pid);
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (i == 99) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  for (pid_t p : tree) {
    if (p != pid) kill(p, SIGKILL);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "uso: startup_bench INSTALLER MINIMAL FAKE_TOOL [ROUNDS] [REST_SECONDS]\n");
    return 2;
  }
  const std::string installer = fs::absolute(argv[1]), minimal = fs::absolute(argv[2]);
  const std::string fake = fs::absolute(argv[3]);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  const double rest = argc > 5 ? std::atof(argv[5]) : 3.0;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "startup_bench: DISPLAY is not set (run under Xvfb)\n");
    return 2;
  }

  char tmpl[] = "/tmp/fq-startup-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string home = tmpl;
  fs::create_directories(home + "/.local/bin");
  fs::create_symlink(fake, home + "/.local/bin/node");
  fs::create_symlink(fake, home + "/.local/bin/claude");
  const std::string stamp = home + "/stamp";

  struct Program {
    const char* name;
    std::string path;
    std::vector<Turn> turns;
  } programs[2] = {{"installer", installer, {}}, {"minimal", minimal, {}}};

  int status = 0;
  for (int round = -1; round < rounds && status == 0; ++round) {
    for (int k = 0; k < 2; ++k) {
      Program& p = programs[(round + k + 2) % 2];  // the order swaps every round
      Turn t;
      if (!run_turn(p.path, home, stamp, rest, t)) {
        status = 1;
        break;
      }
      std::printf("%-9s %s start-up %.3f s  rss %.1f MiB  pss %.1f MiB  (rss/pss MiB: %s)\n",
                  p.name, round < 0 ? "warm-up" : "       ", t.startup, t.memory.rss / 1048576.0,
                  t.memory.pss / 1048576.0, t.memory.parts.c_str());
      std::fflush(stdout);
      if (round >= 0) p.turns.push_back(t);
    }
  }
  if (status == 0) {
    for (auto& p : programs) {
      std::vector<double> s, rss, pss;
      for (auto& t : p.turns) {
        s.push_back(t.startup);
        rss.push_back(static_cast<double>(t.memory.rss));
        pss.push_back(static_cast<double>(t.memory.pss));
      }
      std::printf("RESULT %s_startup_s %.6f\n", p.name, median(s));
      std::printf("RESULT %s_rss_bytes %.0f\n", p.name, median(rss));
      std::printf("RESULT %s_pss_bytes %.0f\n", p.name, median(pss));
    }
  }
  fs::remove_all(home);
  return status;
}
