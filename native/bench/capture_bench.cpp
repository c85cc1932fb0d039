// esegui_kit reading a client that writes 256 MiB on standard output and
// 256 MiB on standard error, beside `cat` moving the same bytes to /dev/null,
// in the same run.
//
//   capture_bench FAKE_TOOL [ROUNDS] [MIB]
//
// The client is FAKE_TOOL installed as HOME/.local/bin/node, so the real
// esegui_kit finds it through the Node lookup and runs it in the folder, as
// the installer does; the time covers the whole command (the lookup's
// `--version` probe, the run, and building the result record with its text).
// The command keeps the first few MiB of each stream and reads the rest to
// the client's end without keeping it. The baseline is the same writer with
// each stream piped into its own `cat >/dev/null`: the bytes cross the same
// pipes and are read by a program that keeps nothing. Rounds alternate;
// medians are printed as "RESULT name seconds".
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

#include "kit.h"

#include "bench_util.h"

extern char** environ;

namespace {

using fqbench::median;
using fqbench::now_s;

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& args, int in, int out, int err, const int* close_fds,
            int n_close) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  for (int i = 0; i < n_close; ++i) posix_spawn_file_actions_addclose(&fa, close_fds[i]);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// The writer's two streams, each into its own cat >/dev/null.
double baseline(const std::string& writer, const std::string& client, const std::string& cat) {
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int po[2], pe[2];
  if (pipe2(po, O_CLOEXEC) != 0 || pipe2(pe, O_CLOEXEC) != 0) std::exit(1);
  const int all[] = {po[0], po[1], pe[0], pe[1]};
  const double t0 = now_s();
  const pid_t w = spawn({writer, client, "stato"}, devnull, po[1], pe[1], all, 4);
  const pid_t c1 = spawn({cat}, po[0], devnull, devnull, all, 4);
  const pid_t c2 = spawn({cat}, pe[0], devnull, devnull, all, 4);
  for (int fd : all) ::close(fd);
  int st1 = 0, st2 = 0, st3 = 0;
  waitpid(w, &st1, 0);
  waitpid(c1, &st2, 0);
  waitpid(c2, &st3, 0);
  const double t = now_s() - t0;
  ::close(devnull);
  if (w < 0 || c1 < 0 || c2 < 0 || st1 != 0 || st2 != 0 || st3 != 0) {
    std::fprintf(stderr, "capture_bench: the cat pipeline failed\n");
    std::exit(1);
  }
  return t;
}

double through_kit(const fq::Context& ctx, const std::string& folder, size_t expect) {
  const double t0 = now_s();
  auto r = fq::esegui_kit(ctx, folder, {"stato"});
  const double t = now_s() - t0;
  if (!r.ok()) {
    std::fprintf(stderr, "capture_bench: esegui_kit: %s\n", r.error().c_str());
    std::exit(1);
  }
  // Both streams, each cut to what is kept, a line feed between them and
  // the note at the end; or, below the limit, both whole.
  const std::string& testo = r.value().testo;
  const bool whole = expect <= fq::kKitOutputKept;
  const bool right = whole ? testo.size() == 2 * expect + 1
                           : testo.size() > 2 * fq::kKitOutputKept - 2 &&
                                 testo.find("output troncato", 2 * fq::kKitOutputKept - 2) != std::string::npos;
  if (r.value().codice != 0 || !right) {
    std::fprintf(stderr, "capture_bench: unexpected result: code %d, %zu bytes of text\n",
                 r.value().codice, r.value().testo.size());
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: capture_bench FAKE_TOOL [ROUNDS] [MIB]\n");
    return 2;
  }
  const std::string fake = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const size_t mib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256;
  const size_t bytes = mib << 20;

  char tmpl[] = "/tmp/fq-capture-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string home = tmpl;
  const std::string folder = home + "/Fenduro";
  fs::create_directories(home + "/.local/bin");
  fs::create_directories(folder);
  fs::create_symlink(fake, home + "/.local/bin/node");
  std::ofstream(folder + "/kit.mjs") << "// client stand-in\n";

  setenv("HOME", home.c_str(), 1);
  setenv("FQ_BENCH_FLOOD", std::to_string(bytes).c_str(), 1);
  unsetenv("QRN_INSTALLER_DRY_RUN");
  unsetenv("FQ_BENCH_STAMP");
  fq::Context ctx = fq::make_default_context(std::nullopt, std::nullopt);
  const std::string cat = "/bin/cat";
  const std::string writer = home + "/.local/bin/node";

  std::vector<double> kit, base;
  for (int round = -1; round < rounds; ++round) {
    double k = 0, b = 0;
    if (round % 2 == 0) {  // the order alternates every round
      k = through_kit(ctx, folder, bytes);
      b = baseline(writer, folder + "/kit.mjs", cat);
    } else {
      b = baseline(writer, folder + "/kit.mjs", cat);
      k = through_kit(ctx, folder, bytes);
    }
    std::printf("%s esegui_kit %.3f s  cat %.3f s  (2 x %zu MiB)\n", round < 0 ? "warm-up" : "       ", k, b,
                mib);
    std::fflush(stdout);
    if (round >= 0) {
      kit.push_back(k);
      base.push_back(b);
    }
  }
  std::printf("RESULT capture_kit_s %.6f\n", median(kit));
  std::printf("RESULT capture_cat_s %.6f\n", median(base));
  std::printf("RESULT capture_bytes %zu\n", 2 * bytes);
  fs::remove_all(home);
  return 0;
}
