// The launchers: the Terminal start script proven through a real shell,
// Finder, and the allowed links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "claude.h"
#include "launchers.h"
#include "quoting.h"
#include "settings.h"
#include "support/fakes.h"
#include "support/fixture.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

struct LaunchSetup {
  fqtest::TempDir home, programs, logs;
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  explicit LaunchSetup(bool dry) {
    env.vars["HOME"] = home.path();
    env.vars["PATH"] = "/usr/bin:/bin";
    if (dry) env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
    fqtest::write_fake_date(programs.path());
    fqtest::write_recorder(programs.path(), "open", logs.path());
    fqtest::write_recorder(programs.path(), "osascript", logs.path());
    ctx = fqtest::make_context(env, programs.path());
  }
  std::string journal() const { return fqtest::read_file(home / "installer-stub.log"); }
  bool ran(const std::string& name) const { return fqtest::exists(logs / (name + ".args")); }
  std::string entry(const std::string& d) const {
    return std::string(fqtest::kFixedTimestamp) + " AVREBBE ESEGUITO: " + d + "\n";
  }
};

TEST(Link, AllowedFormsOnly) {
  const std::string thanks = fq::settings::kThanksUrl;
  const std::string mail = std::string("mailto:") + fq::settings::kSupportEmail;
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {thanks, true},
      {thanks + "?", true},
      {thanks + "?da=installer&x=1", true},
      {mail, true},
      {mail + "?subject=Aiuto%20Fenduro", true},
      {thanks + "/", false},
      {thanks + "#aiuto", false},
      {thanks + "x", false},
      {" " + thanks, false},
      {thanks.substr(0, thanks.size() - 1), false},
      {"MAILTO:" + std::string(fq::settings::kSupportEmail), false},
      {"mailto:altro@fenduro.example", false},
      {mail + "x", false},
      {mail + ",altro@x.example", false},
      {"", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    for (bool dry : {false, true}) {
      LaunchSetup s(dry);
      auto r = fq::apri_link(s.ctx, c.url);
      if (!c.allowed) {
        EXPECT_EQ(r.error(), "Link non permesso.") << c.url;
        EXPECT_FALSE(s.ran("open")) << c.url;
        EXPECT_FALSE(fqtest::exists(s.home / "installer-stub.log")) << c.url;
        continue;
      }
      ASSERT_TRUE(r.ok()) << c.url << ": " << r.error();
      if (dry) {
        EXPECT_EQ(s.journal(), s.entry("/usr/bin/open '" + c.url + "'"));
        EXPECT_FALSE(s.ran("open"));
      } else {
        EXPECT_EQ(fqtest::recorded_args(s.logs.path(), "open"), std::vector<std::string>{c.url});
      }
    }
  }
}

TEST(Cartella, FinderDryAndReal) {
  LaunchSetup dry(true);
  const std::string folder = dry.home / "Fenduro QUARN";
  ASSERT_TRUE(fq::apri_cartella(dry.ctx, " " + folder + " ").ok());
  EXPECT_EQ(dry.journal(), dry.entry("/usr/bin/open '" + folder + "' (Finder)"));
  EXPECT_FALSE(dry.ran("open"));

  LaunchSetup real(false);
  const std::string folder_there = real.home / "F";
  ASSERT_TRUE(fq::apri_cartella(real.ctx, folder_there).ok());
  EXPECT_EQ(fqtest::recorded_args(real.logs.path(), "open"), std::vector<std::string>{folder_there});

  LaunchSetup refused(true);
  EXPECT_EQ(fq::apri_cartella(refused.ctx, "/Library/x").error(), "Non posso installare in /Library.");
  EXPECT_EQ(fq::apri_fenduro(refused.ctx, "/Library/x").error(), "Non posso installare in /Library.");
  EXPECT_FALSE(refused.ran("open"));
  EXPECT_FALSE(refused.ran("osascript"));
  EXPECT_FALSE(fqtest::exists(refused.home / "installer-stub.log"));

  LaunchSetup noopen(false);
  fs::remove(noopen.programs / "open");
  EXPECT_EQ(fq::apri_cartella(noopen.ctx, noopen.home / "F").error(),
            "No such file or directory (os error 2)");
}

TEST(Fenduro, DryRunNeedsNoClaude) {
  LaunchSetup s(true);
  s.env.vars["QRN_NASCONDI"] = "claude";
  const std::string folder = s.home / "l'F \"x\"";
  ASSERT_TRUE(fq::apri_fenduro(s.ctx, folder).ok());
  EXPECT_EQ(s.journal(), s.entry("osascript: Terminal apre \"cd '" + folder +
                                 "' && claude\" (il Fenduro parte nella sua cartella)"));
  EXPECT_FALSE(s.ran("osascript"));

  LaunchSetup real(false);
  EXPECT_EQ(fq::apri_fenduro(real.ctx, real.home / "F").error(), "Claude Code non trovato.");
  EXPECT_FALSE(real.ran("osascript"));
}

// The line Terminal's shell is given, run by each shell a user may have:
// the folder is entered and that claude started, and nothing of a name runs.
TEST(Fenduro, TerminalChangesToExactlyThatFolderInEveryShell) {
  const char* names[] = {"Fenduro QUARN", "l'assistente", "\"citato\"", "barra\\rovescia\\",
                         "tutto ' \" \\ $HOME `x` insieme", "città",
                         "x\\'; touch PWNED; echo \\", "x\\'; touch PWNED; echo \\'",
                         "$(touch PWNED)", "a'\\''b\\\\"};
  std::vector<std::string> shells;
  for (const char* shell : {"/bin/sh", "/bin/bash", "/bin/zsh", "/usr/bin/fish"}) {
    if (::access(shell, X_OK) == 0) shells.push_back(shell);
  }
  ASSERT_EQ(shells.size(), 4u) << "scripts/setup installs bash, zsh and fish";
  for (const char* name : names) {
    LaunchSetup s(false);
    const std::string folder = s.home / name;
    fs::create_directories(folder);
    const std::string ran = s.logs / "claude.pwd";
    // claude lives in a home path with awkward characters too.
    const std::string claude = s.home / "bin d'o \"q\" \\/claude";
    fqtest::write_file(claude, "#!/bin/sh\npwd -P > '" + ran + "'\n", 0755);
    s.env.vars["PATH"] = fs::path(claude).parent_path().string();
    auto r = fq::apri_fenduro(s.ctx, folder);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), std::nullopt);
    const auto args = fqtest::recorded_args(s.logs.path(), "osascript");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "-e");
    const std::string command = fqtest::terminal_command(args[1]);
    ASSERT_FALSE(command.empty()) << args[1];
    EXPECT_EQ(command, "cd " + fq::shell_quote(folder) + " && " + fq::shell_quote(claude));
    for (const auto& shell : shells) {
      fs::remove(ran);
      const std::string line = "cd " + fq::shell_quote(s.logs.path()) + " && " + shell + " -c " +
                               fq::shell_quote(command) + " 2>/dev/null";
      EXPECT_EQ(std::system(line.c_str()), 0) << shell << ": " << command;
      EXPECT_EQ(fqtest::read_file(ran), fs::canonical(folder).string() + "\n") << shell << ": " << name;
      EXPECT_FALSE(fqtest::exists(s.logs / "PWNED")) << shell << ": " << name;
      EXPECT_FALSE(fqtest::exists(folder + "/PWNED")) << shell << ": " << name;
    }
  }
}

TEST(Fenduro, FailedCdKeepsClaudeFromStarting) {
  LaunchSetup s(false);
  const std::string ran = s.logs / "claude.ran";
  const std::string claude = s.home / ".local/bin/claude";
  fqtest::write_file(claude, "#!/bin/sh\ntouch '" + ran + "'\n", 0755);
  ASSERT_TRUE(fq::apri_fenduro(s.ctx, s.home / "manca").ok());
  const std::string command =
      fqtest::terminal_command(fqtest::recorded_args(s.logs.path(), "osascript").at(1));
  EXPECT_NE(std::system(("/bin/sh -c " + fq::shell_quote(command) + " 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(fqtest::exists(ran));
}

// A program that runs and fails is a failure: what to do, in Italian, then
// what the program said. Apple Events to Terminal that the Mac refuses get
// the place in System Settings where they are allowed.
TEST(Launchers, AFailingProgramIsAFailureWithAdvice) {
  const std::string refused = "echo '0:5: execution error: Not authorized to send Apple events to Terminal. (-1743)' >&2; exit 1";
  const std::string where = "Impostazioni di Sistema → Privacy e sicurezza → Automazione";
  struct Case {
    const char* label;
    const char* program;
    std::string body;
    std::vector<std::string> pieces;  // in the message, in this order
  } cases[] = {
      {"fenduro", "osascript", refused,
       {where, "(osascript: 0:5: execution error: Not authorized to send Apple events to Terminal. (-1743))",
        "Non si è aperto nemmeno il file di avvio", "(open: LSOpenURLsWithRole() failed with error -600)"}},
      {"login", "osascript", refused, {where, "(-1743))", "(open: LSOpenURLsWithRole()"}},
      {"fenduro", "osascript", "echo 'Terminal got an error: AppleEvent timed out. (-1712)' >&2; exit 1",
       {"Terminale non ha eseguito il comando", "(osascript: Terminal got an error: AppleEvent timed out. (-1712))",
        "(open: LSOpenURLsWithRole()"}},
      {"cartella", "open", "echo 'The file /Users/anna/F does not exist.' >&2; exit 1",
       {"Il Finder non ha aperto la cartella", "(open: The file /Users/anna/F does not exist.)"}},
      {"link", "open", "exit 1", {"Il Mac non ha aperto il link", "(open: codice di uscita 1)"}},
  };
  for (const auto& c : cases) {
    LaunchSetup s(false);
    fqtest::write_file(s.home / ".local/bin/claude", "", 0755);
    fs::create_directories(s.home / "F");
    fqtest::write_recorder(s.programs.path(), c.program, s.logs.path(), c.body);
    // Where osascript fails, opening the launcher fails too: only both are an error.
    if (std::string(c.program) == "osascript") {
      fqtest::write_recorder(s.programs.path(), "open", s.logs.path(),
                             "echo 'LSOpenURLsWithRole() failed with error -600' >&2; exit 1");
    }
    const std::string label = c.label;
    std::string error;
    if (label == "fenduro") error = fq::apri_fenduro(s.ctx, s.home / "F").error();
    if (label == "login") error = fq::login_claude(s.ctx).error();
    if (label == "cartella") error = fq::apri_cartella(s.ctx, s.home / "F").error();
    if (label == "link") error = fq::apri_link(s.ctx, fq::settings::kThanksUrl).error();
    EXPECT_TRUE(s.ran(c.program)) << label;
    size_t at = 0;
    for (const auto& piece : c.pieces) {
      at = error.find(piece, at);
      ASSERT_NE(at, std::string::npos) << label << ": \"" << piece << "\" in " << error;
    }
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
