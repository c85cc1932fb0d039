// Installing Claude Code and opening its sign-in, with a fake bash that
// records its arguments and environment and a fake osascript.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "claude.h"
#include "quoting.h"
#include "settings.h"
#include "support/fakes.h"
#include "support/fixture.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

const std::string kLine = std::string("curl -fsSL ") + fq::settings::kInstallScriptUrl + " | bash";

struct ClaudeSetup {
  fqtest::TempDir home, programs, logs;
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  explicit ClaudeSetup(bool dry = true) {
    env.vars["HOME"] = home.path();
    env.vars["PATH"] = "/usr/bin:/bin";
    env.vars["LANG"] = "C";
    // Mac-wide copies of claude never count in these tests.
    env.vars["QRN_NASCONDI"] = "claude";
    if (dry) env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
    fqtest::write_fake_date(programs.path());
    ctx = fqtest::make_context(env, programs.path());
  }
  void bash(const std::string& body) { fqtest::write_recorder(programs.path(), "bash", logs.path(), body); }
  std::string journal() const { return fqtest::read_file(home / "installer-stub.log"); }
  std::string installed_claude() const { return home / ".local/bin/claude"; }
};

TEST(Installa, DryRunWritesOneJournalEntry) {
  for (const char* prova : std::initializer_list<const char*>{"", " 1", "1 ", "01", "si", nullptr}) {
    ClaudeSetup s;
    if (prova) s.env.vars["QRN_PROVA_INSTALLA"] = prova;
    s.bash("exit 0");
    auto r = fq::installa_claude(s.ctx);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "A secco: installazione di Claude Code simulata, niente toccato.");
    EXPECT_FALSE(fqtest::exists(s.logs / "bash.args")) << (prova ? prova : "(unset)");
    EXPECT_EQ(s.journal(), std::string(fqtest::kFixedTimestamp) + " AVREBBE ESEGUITO: /bin/bash -c \"" +
                               kLine + "\" con HOME=" + s.home.path() + " (scrive solo in ~/.local)\n");
  }
}

TEST(Installa, RealRunCommandLineAndEnvironment) {
  for (bool dry : {true, false}) {
    ClaudeSetup s(dry);
    if (dry) s.env.vars["QRN_PROVA_INSTALLA"] = "1";
    s.env.vars["SEGRETO"] = "non passa";
    s.bash("mkdir -p \"$HOME/.local/bin\" && printf '#!/bin/sh\\n' > \"$HOME/.local/bin/claude\"; echo fatto");
    auto r = fq::installa_claude(s.ctx);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "Claude Code installato.");
    EXPECT_EQ(fqtest::recorded_args(s.logs.path(), "bash"), (std::vector<std::string>{"-c", kLine}));
    EXPECT_EQ(fqtest::recorded_env(s.logs.path(), "bash"),
              (std::vector<std::string>{"HOME=" + s.home.path(), "LANG=it_IT.UTF-8",
                                        "PATH=/usr/bin:/bin:/usr/sbin:/sbin"}));
    EXPECT_FALSE(fqtest::exists(s.home / "installer-stub.log"));
  }
}

TEST(Installa, FailureMessages) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      // Exit 0 but no claude afterwards: a failure with the output's last line.
      {"echo 'scaricato'; echo; exit 0", "scaricato"},
      {"exit 0", "errore sconosciuto"},
      {"printf '  \\n\\t\\n'; printf ' \\n' >&2; exit 1", "errore sconosciuto"},
      {"echo 'curl: (6) host sconosciuto' >&2; echo '  riga finale  '; echo '   '; exit 7",
       "  riga finale  "},
      {"echo 'solo errore' >&2; echo ' ' ; exit 1", "solo errore"},
      {"printf 'a\\r\\nb\\r\\n'; exit 1", "b"},
      {"echo quasi; kill -9 $$", "quasi"},
  };
  for (const auto& c : cases) {
    ClaudeSetup s;
    s.env.vars["QRN_PROVA_INSTALLA"] = "1";
    s.bash(c.body);
    auto r = fq::installa_claude(s.ctx);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error(), c.message) << c.body;
  }
  // A claude that appears but the script fails: still a failure.
  ClaudeSetup s;
  s.env.vars["QRN_PROVA_INSTALLA"] = "1";
  fqtest::write_file(s.installed_claude(), "", 0755);
  s.bash("echo rotto; exit 2");
  EXPECT_EQ(fq::installa_claude(s.ctx).error(), "rotto");
  // No bash at all.
  ClaudeSetup none;
  none.env.vars["QRN_PROVA_INSTALLA"] = "1";
  EXPECT_EQ(fq::installa_claude(none.ctx).error(), "No such file or directory (os error 2)");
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
