// The files that start the assistant without the installer: the folder's
// launcher run by a real shell (from the folder, after the folder moved,
// with no claude), and the launchers opened with `open` when Terminal
// refuses Apple Events.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "claude.h"
#include "folder.h"
#include "launchers.h"
#include "quoting.h"
#include "start_files.h"
#include "support/fakes.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {

struct StartSetup {
  fqtest::TempDir home, res, programs, logs;
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  std::vector<std::string> progress;
  std::string folder;
  StartSetup() {
    env.vars["HOME"] = home.path();
    env.vars["PATH"] = "/usr/bin:/bin";
    fqtest::write_fake_date(programs.path());
    fqtest::write_recorder(programs.path(), "osascript", logs.path());
    fqtest::write_recorder(programs.path(), "open", logs.path());
    ctx = fqtest::make_context(env, programs.path());
    ctx.progress = [this](std::string_view line) { progress.emplace_back(line); };
    const std::string r = res.path();
    ctx.resource_dir = [r]() -> fq::Result<std::string> { return r; };
    fqtest::write_file(res / "resources/starter/CLAUDE.md", "# Mappa\n");
    fqtest::write_file(res / "resources/kit.mjs", "const TIMBRO = {\"server\":\"x\"};\n");
    folder = home / "Documenti/Il mio Fenduro";
  }
  std::string launcher() const { return folder + "/" + fq::kFolderLauncherName; }
  // A claude that notes where it ran and with which arguments.
  void claude_at(const std::string& dir, const std::string& version = "2.0.0") {
    fqtest::write_file(dir + "/claude",
                       "#!/bin/sh\n[ \"$1\" = --version ] && { echo '" + version + " (Claude Code)'; exit 0; }\n"
                       "pwd -P > '" + (logs / "claude.pwd") + "'\necho \"$*\" > '" + (logs / "claude.args") +
                           "'\necho \"$PATH\" > '" + (logs / "claude.path") + "'\n",
                       0755);
  }
};

struct Ran {
  int status = -1;
  std::string out;
};

// Runs `script` with bash from `cwd`, as Terminal would, in an environment
// of HOME and a PATH with no claude on it.
Ran run_launcher(const std::string& cwd, const std::string& script, const std::string& home) {
  const std::string out = home + "/launcher.out";
  const std::string line = "cd " + fq::shell_quote(cwd) + " && env -i HOME=" + fq::shell_quote(home) +
                           " PATH=/usr/bin:/bin /bin/bash " + fq::shell_quote(script) + " > " +
                           fq::shell_quote(out) + " 2>&1";
  Ran r;
  const int raw = std::system(line.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = fqtest::read_file(out);
  return r;
}

TEST(FolderLauncher, StartsClaudeInItsFolderWhereverThatMoved) {
  StartSetup s;
  ASSERT_TRUE(fq::prepara_cartella(s.ctx, s.folder, "Anna", "dopo").ok());
  struct stat st {};
  ASSERT_EQ(::stat(s.launcher().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0100)) << "executable, for a double-click";
  s.claude_at(s.home / ".local/bin");

  // From its folder, by its bare name.
  Ran r = run_launcher(s.folder, fq::kFolderLauncherName, s.home.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fqtest::read_file(s.logs / "claude.pwd"), fs::canonical(s.folder).string() + "\n");
  EXPECT_EQ(fqtest::read_file(s.logs / "claude.args"), "\n");
  EXPECT_EQ(fqtest::read_file(s.logs / "claude.path").rfind(s.home / ".local/bin:", 0), 0u);

  // Moved, and started by its full path from the home, as Terminal does.
  const std::string moved = s.home / "Spostato d'altro \"nome\"";
  fs::rename(s.folder, moved);
  r = run_launcher(s.home.path(), moved + "/" + fq::kFolderLauncherName, s.home.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fqtest::read_file(s.logs / "claude.pwd"), fs::canonical(moved).string() + "\n");

  // Claude Code gone: an Italian sentence and an end.
  fs::remove(s.home / ".local/bin/claude");
  fs::remove(s.logs / "claude.pwd");
  r = run_launcher(moved, fq::kFolderLauncherName, s.home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Non trovo Claude Code su questo Mac."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Apri Fenduro QUARN e installalo"), std::string::npos) << r.out;
  EXPECT_FALSE(fqtest::exists(s.logs / "claude.pwd"));
}

TEST(FolderLauncher, FindsClaudeWhereTheInstallerLooks) {
  // nvm's versions: the one whose name sorts last wins, as in the installer.
  StartSetup s;
  ASSERT_TRUE(fq::prepara_cartella(s.ctx, s.folder, "Anna", "dopo").ok());
  for (const char* v : {"v20.19.3", "v22.11.0"}) s.claude_at(s.home / (".nvm/versions/node/" + std::string(v) + "/bin"));
  fs::remove(s.home / ".nvm/versions/node/v20.19.3/bin/claude");
  fqtest::write_file(s.home / ".nvm/versions/node/v20.19.3/bin/claude", "#!/bin/sh\nexit 7\n", 0755);
  Ran r = run_launcher(s.folder, fq::kFolderLauncherName, s.home.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fqtest::read_file(s.logs / "claude.path").rfind(s.home / ".nvm/versions/node/v22.11.0/bin:", 0), 0u);
  // A claude that is not executable is passed over; ~/.local/bin comes first.
  fqtest::write_file(s.home / ".local/bin/claude", "#!/bin/sh\nexit 9\n", 0644);
  r = run_launcher(s.folder, fq::kFolderLauncherName, s.home.path());
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(FolderLauncher, OneLauncherAndTheUsersOwnKept) {
  StartSetup s;
  ASSERT_TRUE(fq::prepara_cartella(s.ctx, s.folder, "Anna", "dopo").ok());
  const std::string made = fqtest::read_file(s.launcher());
  EXPECT_EQ(made, fq::folder_launcher_text());
  // Again: the same launcher, no line about it, no second file.
  auto again = fq::prepara_cartella(s.ctx, s.folder, "Anna", "dopo");
  ASSERT_TRUE(again.ok()) << again.error();
  for (const auto& line : again.value()) EXPECT_EQ(line.find("Avvia il Fenduro"), std::string::npos) << line;
  size_t launchers = 0;
  for (const auto& e : fs::directory_iterator(s.folder)) launchers += e.path().extension() == ".command";
  EXPECT_EQ(launchers, 1u);
  // Changed by the user: left byte for byte, and said.
  fqtest::write_file(s.launcher(), "#!/bin/sh\nexec /opt/mio/claude --verbose\n", 0700);
  auto changed = fq::prepara_cartella(s.ctx, s.folder, "Anna", "dopo");
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(fqtest::read_file(s.launcher()), "#!/bin/sh\nexec /opt/mio/claude --verbose\n");
  EXPECT_NE(std::find(changed.value().begin(), changed.value().end(),
                      "\"Avvia il Fenduro.command\" c'era già, diverso da quello dell'installer: lo lascio com'era."),
            changed.value().end());
  // A link in its place is never written through.
  fs::remove(s.launcher());
  const std::string target = s.home / "altrove.txt";
  fs::create_symlink(target, s.launcher());
  ASSERT_TRUE(fq::prepara_cartella(s.ctx, s.folder, "Anna", "dopo").ok());
  EXPECT_FALSE(fqtest::exists(target));
}

// osascript failing in any way: the launcher opened with `open -a Terminal`,
// the answer and the progress channel saying that Apple Events were refused.
TEST(TerminalFallback, ApriFenduroOpensTheFolderLauncher) {
  const std::string refused =
      "echo '0:5: execution error: Not authorized to send Apple events to Terminal. (-1743)' >&2; exit 1";
  for (const char* how : {"refused", "missing", "silent"}) {
    StartSetup s;
    s.claude_at(s.home / ".local/bin");
    fs::create_directories(s.folder);  // a folder whose launcher was removed: put back
    const std::string h = how;
    if (h == "refused") fqtest::write_recorder(s.programs.path(), "osascript", s.logs.path(), refused);
    if (h == "missing") fs::remove(s.programs / "osascript");
    if (h == "silent") fqtest::write_recorder(s.programs.path(), "osascript", s.logs.path(), "exit 1");
    auto r = fq::apri_fenduro(s.ctx, s.folder);
    ASSERT_TRUE(r.ok()) << how << ": " << r.error();
    ASSERT_TRUE(r.value().has_value()) << how;
    EXPECT_EQ(r.value()->rfind(fq::kAppleEventsRefused, 0), 0u) << *r.value();
    EXPECT_NE(r.value()->find("\"Avvia il Fenduro.command\""), std::string::npos) << *r.value();
    EXPECT_EQ(fqtest::recorded_args(s.logs.path(), "open"),
              (std::vector<std::string>{"-a", "Terminal", s.launcher()}));
    EXPECT_EQ(fqtest::read_file(s.launcher()), fq::folder_launcher_text());
    ASSERT_FALSE(s.progress.empty());
    EXPECT_EQ(s.progress.front().rfind("osascript non ha comandato Terminale: ", 0), 0u);
    if (h == "refused") {
      EXPECT_NE(s.progress.front().find("(-1743)"), std::string::npos);
    }
  }
  // osascript working: null, and open never runs.
  StartSetup ok;
  ok.claude_at(ok.home / ".local/bin");
  auto r = fq::apri_fenduro(ok.ctx, ok.folder);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().has_value());
  EXPECT_FALSE(fqtest::exists(ok.logs / "open.args"));
}

TEST(TerminalFallback, SignInLauncherBesideTheRecord) {
  struct Case {
    const char* version;
    const char* args;  // what claude is started with
  } cases[] = {{"2.1.41", "auth login"}, {"2.1.40", ""}};
  for (const auto& c : cases) {
    StartSetup s;
    s.claude_at(s.home / ".local/bin", c.version);
    fqtest::write_recorder(s.programs.path(), "osascript", s.logs.path(), "exit 1");
    auto r = fq::login_claude(s.ctx);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().rfind(fq::kAppleEventsRefused, 0), 0u) << r.value();
    EXPECT_NE(r.value().find("poi premi \"Ricontrolla\"."), std::string::npos) << r.value();
    const auto open = fqtest::recorded_args(s.logs.path(), "open");
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0], "-a");
    EXPECT_EQ(open[2], s.home / ".config/Fenduro QUARN/Accedi a Claude.command");
    struct stat st {};
    ASSERT_EQ(::stat(open[2].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Run as Terminal would run it: that claude, with the sign-in's arguments.
    Ran ran = run_launcher(s.folder.substr(0, 1), open[2], s.home.path());
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(fqtest::read_file(s.logs / "claude.args"), std::string(c.args) + "\n") << c.version;
    EXPECT_EQ(fqtest::read_file(s.logs / "claude.path").rfind(s.home / ".local/bin:", 0), 0u);
  }
  // The typed line too names the sign-in where the release has it.
  StartSetup typed;
  typed.claude_at(typed.home / ".local/bin", "2.2.0");
  ASSERT_TRUE(fq::login_claude(typed.ctx).ok());
  EXPECT_EQ(fqtest::terminal_command(fqtest::recorded_args(typed.logs.path(), "osascript").at(1)),
            fq::shell_quote(typed.home / ".local/bin/claude") + " auth login");
  // Both ways failing is an error that names both.
  StartSetup both;
  both.claude_at(both.home / ".local/bin");
  fqtest::write_recorder(both.programs.path(), "osascript", both.logs.path(), "exit 1");
  fqtest::write_recorder(both.programs.path(), "open", both.logs.path(), "exit 1");
  const std::string error = fq::login_claude(both.ctx).error();
  EXPECT_NE(error.find("(osascript: "), std::string::npos) << error;
  EXPECT_NE(error.find("(open: codice di uscita 1)"), std::string::npos) << error;
}

}  // namespace
