// installa_claude with a fake install that prints LINES short lines, once
// with the progress channel listening and once without, in the same run.
//
//   progress_bench FAKE_TOOL [ROUNDS] [LINES]
//
// FAKE_TOOL stands in for curl and bash (through the programs directory,
// as fenduro-call's --programs does) and for the claude that the install
// leaves in HOME/.local/bin, so the whole real command runs: the private
// temporary file, the download, the script, the search for claude and its
// --version. The listener does what a host does with each line: keeps the
// latest and counts them. Medians are printed as "RESULT name value".
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "claude.h"
#include "context.h"

namespace {

using fqbench::median;
using fqbench::now_s;

namespace fs = std::filesystem;

// CPU seconds this process has used: the reading of the output and the
// listener, without the programs it starts.
double cpu_s() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Wall-clock seconds of one install; adds its CPU seconds to `cpu`.
double install(const fq::Context& ctx, double& cpu) {
  const double c0 = cpu_s();
  const double t0 = now_s();
  auto r = fq::installa_claude(ctx);
  const double t = now_s() - t0;
  cpu += cpu_s() - c0;
  if (!r.ok()) {
    std::fprintf(stderr, "progress_bench: installa_claude: %s\n", r.error().c_str());
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: progress_bench FAKE_TOOL [ROUNDS] [LINES]\n");
    return 2;
  }
  const std::string fake = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const unsigned long lines = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;

  char tmpl[] = "/tmp/fq-progress-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string home = tmpl;
  const std::string programs = home + "/programmi";
  fs::create_directories(programs);
  fs::create_directories(home + "/.local/bin");
  for (const char* name : {"curl", "bash"}) fs::create_symlink(fake, programs + "/" + name);
  fs::create_symlink(fake, home + "/.local/bin/claude");
  std::ofstream(programs + "/bash.lines") << lines << "\n";

  setenv("HOME", home.c_str(), 1);
  unsetenv("QRN_INSTALLER_DRY_RUN");
  unsetenv("FQ_BENCH_STAMP");
  fq::Context quiet = fq::make_default_context(std::nullopt, std::nullopt);
  quiet.programs = fq::Programs::under(programs);
  fq::Context listened = quiet;
  std::string latest;
  unsigned long seen = 0;
  listened.progress = [&](std::string_view line) {
    latest.assign(line);
    ++seen;
  };

  // Each round times three installs of each kind, interleaved, so that
  // load from other programs falls on both alike; the figures are the
  // medians of the rounds' ratios: wall-clock time of the whole command,
  // and CPU time of this process (the reading of the output, where the
  // channel's own cost lies, unblurred by the writer and the machine).
  std::vector<double> with, without, ratios, cpu_ratios;
  for (int round = -1; round < rounds; ++round) {
    double w = 0, wo = 0, cw = 0, cwo = 0;
    for (int turn = 0; turn < 6; ++turn) {
      seen = 0;
      if ((turn + round) % 2 == 0) {
        w += install(listened, cw);
        // The install adds notes of its own (the login shell's answer, say):
        // only a line of the script's lost is a fault.
        if (seen < lines) {
          std::fprintf(stderr, "progress_bench: %lu lines seen, %lu written\n", seen, lines);
          return 1;
        }
      } else {
        wo += install(quiet, cwo);
      }
    }
    std::printf("%s with the channel %.4f s (CPU %.4f s)  without %.4f s (CPU %.4f s)  (3 installs each, "
                "%lu lines, last: %s)\n",
                round < 0 ? "warm-up" : "       ", w, cw, wo, cwo, lines, latest.c_str());
    std::fflush(stdout);
    if (round >= 0) {
      with.push_back(w / 3);
      without.push_back(wo / 3);
      ratios.push_back(w / wo);
      cpu_ratios.push_back(cw / cwo);
    }
  }
  std::printf("RESULT progress_with_s %.6f\n", median(with));
  std::printf("RESULT progress_without_s %.6f\n", median(without));
  std::printf("RESULT progress_ratio %.6f\n", median(ratios));
  std::printf("RESULT progress_cpu_ratio %.6f\n", median(cpu_ratios));
  std::printf("RESULT progress_lines %lu\n", lines);
  fs::remove_all(home);
  return 0;
}
