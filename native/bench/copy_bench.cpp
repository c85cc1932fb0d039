// The starter copy of 10,000 small files in 100 folders into an empty folder,
// through prepara_cartella, beside `cp -Rn` of the same tree, in one run.
//
//   copy_bench [ROUNDS] [SCRATCH_DIR]
//
// prepara_cartella runs in dry-run mode with QRN_STARTER_DIR naming the
// generated tree (and QRN_KIT_CLIENT a small client), so the whole command
// is timed: the folder rules, the copy, the identity section, the kit
// client, installer.json. cp -Rn copies the tree into a folder that does not
// exist yet. Both read a source tree that is already in the page cache and
// write to the same file system; the copies are removed and the file system
// synced between turns, outside the timing. The command's fixed part (the
// rules, CLAUDE.md rewritten and synced, the kit client, installer.json and
// its /bin/date) is timed too, on a starter set holding only CLAUDE.md, so
// the copy's own share can be told apart. Rounds alternate; medians are
// printed as "RESULT name seconds".
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "folder.h"

#include "bench_util.h"

extern char** environ;

namespace {

using fqbench::median;
using fqbench::now_s;

namespace fs = std::filesystem;

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 100 folders of 100 files, 200 to 4,000 bytes each, a CLAUDE.md on top.
long long make_tree(const std::string& root) {
  fs::create_directories(root);
  std::ofstream(root + "/CLAUDE.md") << "# Mappa\n";
  std::string text;
  long long total = 0;
  unsigned seed = 12345;
  for (int d = 0; d < 100; ++d) {
    const std::string dir = root + "/cartella-" + std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < (d == 0 ? 99 : 100); ++f) {
      seed = seed * 1103515245u + 12345u;
      const size_t size = 200 + (seed >> 8) % 3800;
      text.assign(size, static_cast<char>('a' + f % 26));
      std::ofstream(dir + "/nota-" + std::to_string(f) + ".md", std::ios::binary) << text;
      total += static_cast<long long>(size);
    }
  }
  return total;
}

void settle(const std::string& path) {
  fs::remove_all(path);
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string scratch = argc > 2 ? argv[2] : "/tmp";

  std::string tmpl = scratch + "/fq-copy-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("copy_bench: mkdtemp");
    return 1;
  }
  const std::string home = tmpl;
  const std::string tree = home + "/starter";
  const long long total = make_tree(tree);
  std::ofstream(home + "/kit.mjs") << "const TIMBRO = {\"server\":\"https://kit.example\"};\n";

  setenv("HOME", home.c_str(), 1);
  setenv("QRN_INSTALLER_DRY_RUN", "1", 1);
  setenv("QRN_STARTER_DIR", tree.c_str(), 1);
  setenv("QRN_KIT_CLIENT", (home + "/kit.mjs").c_str(), 1);
  fq::Context ctx = fq::make_default_context(std::nullopt, std::nullopt);
  const std::string only_map = home + "/solo-mappa";
  fs::create_directories(only_map);
  std::ofstream(only_map + "/CLAUDE.md") << "# Mappa\n";

  // Warm the source tree into the page cache for both.
  run({"/bin/cp", "-Rn", tree, home + "/riscaldamento"});
  settle(home + "/riscaldamento");

  std::vector<double> core, cp, fixed;
  for (int round = 0; round < rounds; ++round) {
    const std::string dest_core = home + "/Fenduro-" + std::to_string(round);
    const std::string dest_cp = home + "/copia-" + std::to_string(round);
    double tc = 0, tp = 0;
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0) {
        const double t0 = now_s();
        auto r = fq::prepara_cartella(ctx, dest_core, "Bench", "dopo");
        tc = now_s() - t0;
        if (!r.ok() || r.value().size() < 2 || r.value()[1] != "Starter: 10000 file copiati") {
          std::fprintf(stderr, "copy_bench: prepara_cartella: %s\n",
                       r.ok() ? (r.value().size() > 1 ? r.value()[1].c_str() : "?")
                              : r.error().c_str());
          return 1;
        }
        settle(dest_core);
      } else {
        const double t0 = now_s();
        const int rc = run({"/bin/cp", "-Rn", tree, dest_cp});
        tp = now_s() - t0;
        if (rc != 0) {
          std::fprintf(stderr, "copy_bench: cp -Rn exited with %d\n", rc);
          return 1;
        }
        settle(dest_cp);
      }
    }
    // The fixed part, on the one-file starter set.
    setenv("QRN_STARTER_DIR", only_map.c_str(), 1);
    const std::string dest_fixed = home + "/fisso-" + std::to_string(round);
    const double t0 = now_s();
    auto r = fq::prepara_cartella(ctx, dest_fixed, "Bench", "dopo");
    const double tf = now_s() - t0;
    setenv("QRN_STARTER_DIR", tree.c_str(), 1);
    if (!r.ok()) {
      std::fprintf(stderr, "copy_bench: prepara_cartella (one file): %s\n", r.error().c_str());
      return 1;
    }
    settle(dest_fixed);
    fixed.push_back(tf);
    std::printf("prepara_cartella %.3f s  cp -Rn %.3f s  fixed part %.3f s  (10000 files, %.1f MiB)\n",
                tc, tp, tf, static_cast<double>(total) / 1048576.0);
    std::fflush(stdout);
    core.push_back(tc);
    cp.push_back(tp);
  }
  std::printf("RESULT copy_core_s %.6f\n", median(core));
  std::printf("RESULT copy_cp_s %.6f\n", median(cp));
  std::printf("RESULT copy_fixed_s %.6f\n", median(fixed));
  fs::remove_all(home);
  return 0;
}
