// Installing Claude Code and opening its sign-in, with fakes that record
// their arguments and environment: a curl that "downloads" a script the
// test wrote, a bash that runs what it is given with /bin/sh, and an
// osascript.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "claude.h"
#include "quoting.h"
#include "settings.h"
#include "support/fakes.h"
#include "support/fixture.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

const std::string kUrl = fq::settings::kInstallScriptUrl;

struct ClaudeSetup {
  fqtest::TempDir home, programs, logs, tmp;
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  std::vector<std::string> progress;  // what the progress channel saw
  explicit ClaudeSetup(bool dry = true) {
    env.vars["HOME"] = home.path();
    env.vars["PATH"] = "/usr/bin:/bin";
    env.vars["LANG"] = "C";
    env.vars["TMPDIR"] = tmp.path();
    // Mac-wide copies of claude never count in these tests.
    env.vars["QRN_NASCONDI"] = "claude";
    if (dry) {
      env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
      env.vars["QRN_PROVA_INSTALLA"] = "1";
    }
    fqtest::write_fake_date(programs.path());
    ctx = fqtest::make_context(env, programs.path());
    ctx.progress = [this](std::string_view line) { progress.emplace_back(line); };
    // The "server" serves logs/served.sh; curl saves it where -o says.
    curl("while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
         "cat '" + (logs / "served.sh") + "' > \"$out\"");
    // bash notes the modes of the script and of its folder, then runs it
    // (ls -ld, which GNU and BSD systems print alike: stat's options differ).
    fqtest::write_recorder(programs.path(), "bash", logs.path(),
                           "{ ls -ld \"$1\"; ls -ld \"$(dirname \"$1\")\"; } | cut -c1-10 > '" + (logs / "modes") +
                               "'\nexec /bin/sh \"$1\"");
  }
  void curl(const std::string& body) { fqtest::write_recorder(programs.path(), "curl", logs.path(), body); }
  void serve(const std::string& script) { fqtest::write_file(logs / "served.sh", script); }
  std::string journal() const { return fqtest::read_file(home / "installer-stub.log"); }
  std::string installed_claude() const { return home / ".local/bin/claude"; }
  bool bash_ran() const { return fqtest::exists(logs / "bash.args"); }
  bool tmp_empty() const { return fs::is_empty(tmp.path()); }
};

// A script that installs a claude answering --version.
const std::string kInstaller =
    "echo 'Scarico Claude Code'\n"
    "mkdir -p \"$HOME/.local/bin\" && printf '#!/bin/sh\\necho 2.1.0\\n' > \"$HOME/.local/bin/claude\"\n"
    "chmod 755 \"$HOME/.local/bin/claude\"; echo 'avviso' >&2; echo fatto";

TEST(Installa, DryRunWritesOneJournalEntryDescribingTheRun) {
  for (const char* prova : std::initializer_list<const char*>{"", " 1", "1 ", "01", "si", nullptr}) {
    ClaudeSetup s;
    s.env.vars.erase("QRN_PROVA_INSTALLA");
    if (prova) s.env.vars["QRN_PROVA_INSTALLA"] = prova;
    s.serve(kInstaller);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "A secco: installazione di Claude Code simulata, niente toccato.");
    EXPECT_FALSE(fqtest::exists(s.logs / "curl.args")) << (prova ? prova : "(unset)");
    EXPECT_FALSE(s.bash_ran());
    EXPECT_EQ(s.journal(), std::string(fqtest::kFixedTimestamp) +
                               " AVREBBE ESEGUITO: /usr/bin/curl --proto =https --tlsv1.2 -fsSL -o "
                               "<file temporaneo> " + kUrl +
                               " e, solo a scaricamento completo, /bin/bash <file temporaneo> con HOME=" +
                               s.home.path() + " (scrive solo in ~/.local)\n");
  }
}

// The script is downloaded over HTTPS only into a private file, run from
// there, and removed; both runs see only the three variables.
TEST(Installa, DownloadsToAPrivateFileThenRunsIt) {
  for (bool dry : {true, false}) {
    ClaudeSetup s(dry);
    s.env.vars["SEGRETO"] = "non passa";
    s.serve(kInstaller);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "Claude Code installato.");
    const auto curl_args = fqtest::recorded_args(s.logs.path(), "curl");
    ASSERT_EQ(curl_args.size(), 7u);
    const std::string file = curl_args[5];
    EXPECT_EQ(curl_args, (std::vector<std::string>{"--proto", "=https", "--tlsv1.2", "-fsSL", "-o", file, kUrl}));
    EXPECT_EQ(file.rfind(s.tmp.path() + "/fenduro-installa-", 0), 0u) << file;
    EXPECT_EQ(fqtest::recorded_args(s.logs.path(), "bash"), std::vector<std::string>{file});
    EXPECT_EQ(fqtest::read_file(s.logs / "modes"), "-rw-------\ndrwx------\n");
    const std::vector<std::string> env = {"HOME=" + s.home.path(), "LANG=it_IT.UTF-8",
                                          "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    EXPECT_EQ(fqtest::recorded_env(s.logs.path(), "curl"), env);
    EXPECT_EQ(fqtest::recorded_env(s.logs.path(), "bash"), env);
    EXPECT_TRUE(s.tmp_empty());
    EXPECT_FALSE(fqtest::exists(s.home / "installer-stub.log"));
    // The script's lines reached the progress channel: each stream's in
    // its order (the two streams interleave as their bytes are read).
    auto seen = s.progress;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"Scarico Claude Code", "avviso", "fatto"}));
    EXPECT_LT(std::find(s.progress.begin(), s.progress.end(), "Scarico Claude Code"),
              std::find(s.progress.begin(), s.progress.end(), "fatto"));
  }
}

// A download that fails or is cut off never runs: the message is the
// download's own, even where a claude is already there, and the temporary
// file is gone.
TEST(Installa, AFailedDownloadRunsNothing) {
  struct Case {
    std::string curl_body;
    std::string message;
  } cases[] = {
      {"echo 'curl: (6) Could not resolve host: claude.ai' >&2; exit 6",
       "curl: (6) Could not resolve host: claude.ai"},
      // Half the script saved, then the connection drops.
      {"while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
       "echo 'touch \"$HOME/mezzo\"' > \"$out\"\n"
       "echo 'curl: (18) transfer closed with 1200 bytes remaining to read' >&2; exit 18",
       "curl: (18) transfer closed with 1200 bytes remaining to read"},
      {"exit 22", "Lo scaricamento dello script di installazione non è riuscito."},
  };
  for (const auto& c : cases) {
    ClaudeSetup s;
    s.curl(c.curl_body);
    s.serve(kInstaller);
    fqtest::write_file(s.installed_claude(), "#!/bin/sh\necho 2.1.0\n", 0755);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_FALSE(r.ok()) << c.curl_body;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_FALSE(s.bash_ran()) << c.curl_body;
    EXPECT_FALSE(fqtest::exists(s.home / "mezzo"));
    EXPECT_TRUE(s.tmp_empty());
    // The download's own lines reach the progress channel too.
    const std::vector<std::string> seen = c.message.rfind("curl:", 0) == 0
                                              ? std::vector<std::string>{c.message}
                                              : std::vector<std::string>{};
    EXPECT_EQ(s.progress, seen);
  }
  ClaudeSetup none;
  fs::remove(none.programs / "curl");
  EXPECT_EQ(fq::installa_claude(none.ctx).error(), "curl: No such file or directory (os error 2)");
  EXPECT_FALSE(none.bash_ran());
}

// Installed means what the environment report will show: the script ended
// well and a claude is found that answers --version.
TEST(Installa, FailureMessages) {
  struct Case {
    std::string script;
    std::string claude;  // body of a claude present before the run; "" for none
    std::string message;
  } cases[] = {
      // Exit 0 but no claude afterwards: a failure with the output's last line.
      {"echo 'scaricato'; echo; exit 0", "", "scaricato"},
      {"exit 0", "", "errore sconosciuto"},
      // A claude is there but broken: it does not answer --version.
      {"echo pronto", "exit 1", "pronto"},
      {"exit 0", "kill -9 $$", "errore sconosciuto"},
      {"printf '  \\n\\t\\n'; printf ' \\n' >&2; exit 1", "", "errore sconosciuto"},
      {"echo 'curl: (6) host sconosciuto' >&2; echo '  riga finale  '; echo '   '; exit 7", "",
       "  riga finale  "},
      {"echo 'solo errore' >&2; echo ' ' ; exit 1", "", "solo errore"},
      {"printf 'a\\r\\nb\\r\\n'; exit 1", "", "b"},
      {"echo quasi; kill -9 $$", "", "quasi"},
      // A working claude, but the script failed.
      {"echo rotto; exit 2", "echo 2.1.0", "rotto"},
  };
  for (const auto& c : cases) {
    ClaudeSetup s;
    s.serve(c.script);
    if (!c.claude.empty()) fqtest::write_file(s.installed_claude(), "#!/bin/sh\n" + c.claude + "\n", 0755);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_FALSE(r.ok()) << c.script;
    EXPECT_EQ(r.error(), c.message) << c.script;
    EXPECT_TRUE(s.tmp_empty());
  }
  // No bash at all.
  ClaudeSetup none;
  fs::remove(none.programs / "bash");
  none.serve(kInstaller);
  EXPECT_EQ(fq::installa_claude(none.ctx).error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(none.tmp_empty());
}

TEST(Login, NotFoundDryAndReal) {
  for (bool dry : {true, false}) {
    ClaudeSetup s(dry);
    fqtest::write_recorder(s.programs.path(), "osascript", s.logs.path());
    EXPECT_EQ(fq::login_claude(s.ctx).error(), "Claude Code non trovato.");
    EXPECT_FALSE(fqtest::exists(s.home / "installer-stub.log"));
    EXPECT_FALSE(fqtest::exists(s.logs / "osascript.args"));
  }
  ClaudeSetup dry;
  fqtest::write_file(dry.installed_claude(), "", 0755);
  fqtest::write_recorder(dry.programs.path(), "osascript", dry.logs.path());
  EXPECT_EQ(fq::login_claude(dry.ctx).value(), "A secco: accesso a Claude simulato.");
  EXPECT_EQ(dry.journal(), std::string(fqtest::kFixedTimestamp) + " AVREBBE ESEGUITO: osascript: Terminal apre '" +
                               dry.installed_claude() +
                               "' per l'accesso nel browser (nessun accesso vero a secco)\n");
  EXPECT_FALSE(fqtest::exists(dry.logs / "osascript.args"));
}

TEST(Login, TerminalRunsExactlyThatClaude) {
  // A home whose path holds a single quote, a double quote, a backslash and spaces.
  ClaudeSetup s(false);
  const std::string home = s.home / "la casa d'Anna \"A\" \\ x";
  s.env.vars["HOME"] = home;
  s.env.vars.erase("QRN_NASCONDI");
  const std::string claude = home + "/.local/bin/claude";
  fqtest::write_file(claude, "#!/bin/sh\necho partito > '" + (s.logs / "claude.ran") + "'\n", 0755);
  fqtest::write_recorder(s.programs.path(), "osascript", s.logs.path(), "exit 1");
  auto r = fq::login_claude(s.ctx);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "Si è aperta una finestra: segui l'accesso nel browser, poi premi \"Ricontrolla\".");
  const auto args = fqtest::recorded_args(s.logs.path(), "osascript");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "-e");
  const std::string command = fqtest::terminal_command(args[1]);
  ASSERT_FALSE(command.empty()) << args[1];
  ASSERT_EQ(std::system(("/bin/sh -c " + fq::shell_quote(command)).c_str()), 0);
  EXPECT_EQ(fqtest::read_file(s.logs / "claude.ran"), "partito\n");
}

}  // namespace
