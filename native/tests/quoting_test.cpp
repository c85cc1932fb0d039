// Quoting for the shell and for AppleScript string literals: the quoted text
// must come back unchanged through a real /bin/sh and through a parser of
// the literal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "quoting.h"
#include "support/fakes.h"
#include "support/fixture.h"

namespace {

const char* const kAwkward[] = {
    "plain",
    "",
    "con spazi  doppi",
    "l'apostrofo",
    "''",
    "virgolette \"doppie\"",
    "barra\\rovescia\\",
    "$HOME `date` $(id) *?[]",
    "a\\\"b'c\"\\'",
    "riga\nnuova",
    "città è già",
    "x\\'; touch PWNED; echo \\",
};

// Every shell a Mac user may have as Terminal's: sh, bash and zsh read
// single quotes one way, fish another (\' and \\ are escapes inside them).
std::vector<std::string> real_shells() {
  std::vector<std::string> found;
  for (const char* shell : {"/bin/sh", "/bin/bash", "/bin/zsh", "/usr/bin/fish"}) {
    if (::access(shell, X_OK) == 0) found.push_back(shell);
  }
  return found;
}

TEST(Quoting, ShellQuoteSurvivesEveryRealShell) {
  const auto shells = real_shells();
  ASSERT_EQ(shells.size(), 4u) << "scripts/setup installs bash, zsh and fish";
  fqtest::TempDir dir;
  for (const auto& shell : shells) {
    for (const char* text : kAwkward) {
      const std::string out = dir / "out";
      // printf %s <quoted> > out: the shell must hand printf exactly the text.
      const std::string cmd = "printf %s " + fq::shell_quote(text) + " > " + fq::shell_quote(out);
      const std::string line = "cd " + fq::shell_quote(dir.path()) + " && " + shell + " -c " + fq::shell_quote(cmd);
      ASSERT_EQ(std::system(line.c_str()), 0) << shell << ": " << text;
      EXPECT_EQ(fqtest::read_file(out), text) << shell;
      EXPECT_FALSE(fqtest::exists(dir / "PWNED")) << shell << ": " << text;
    }
  }
}

TEST(Quoting, ShellQuoteForm) {
  EXPECT_EQ(fq::shell_quote("/Users/anna/Fenduro"), "'/Users/anna/Fenduro'");
  EXPECT_EQ(fq::shell_quote("l'a"), "'l'\\''a'");
  // Nothing but ordinary characters ever stands between the quotes.
  EXPECT_EQ(fq::shell_quote("a\\'b"), "'a'\\\\\\''b'");
  EXPECT_EQ(fq::shell_quote("\\"), "\\\\");
  EXPECT_EQ(fq::shell_quote(""), "''");
}

TEST(Quoting, AppleScriptLiteralParsesBack) {
  for (const char* text : kAwkward) {
    const std::string lit = fq::applescript_string(text);
    std::string back;
    size_t end = 0;
    ASSERT_TRUE(fqtest::parse_applescript_literal(lit, 0, back, end)) << lit;
    EXPECT_EQ(end, lit.size()) << lit;
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(fq::applescript_string("/a b/c"), "\"/a b/c\"");
}

// One window on a cold start: Terminal's own first window takes the
// command once its shell is ready; a running Terminal gets a new window.
TEST(Quoting, TerminalScriptRunsTheCommandInOneWindow) {
  const std::string cmd = "cd 'a\\\"b' && 'c'";
  const std::string script = fq::terminal_script(cmd);
  EXPECT_EQ(fqtest::terminal_command(script), cmd);
  std::vector<std::string> lines;
  for (size_t at = 0; at <= script.size();) {
    size_t end = script.find('\n', at);
    if (end == std::string::npos) end = script.size();
    lines.push_back(script.substr(at, end - at));
    at = end + 1;
  }
  const auto line = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) - lines.begin();
  };
  const auto count = [&](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
  // Asked before the tell block, which would launch Terminal by itself.
  EXPECT_LT(line("set terminalWasRunning to application \"Terminal\" is running"), line("tell application \"Terminal\""));
  EXPECT_EQ(count("activate"), 1);
  // The command literal appears once; every run names it.
  EXPECT_EQ(script.find(fq::applescript_string(cmd)), script.rfind(fq::applescript_string(cmd)));
  const auto cold = line("do script fenduroCommand in window 1");
  ASSERT_LT(cold, static_cast<long>(lines.size()));
  const auto ready = line("if not (busy of selected tab of window 1) then exit repeat");
  EXPECT_LT(line("if (count of windows) > 0 then exit repeat"), ready);
  EXPECT_LT(ready, cold);
  EXPECT_LT(line("if terminalWasRunning then"), line("do script fenduroCommand"));
  EXPECT_LT(line("do script fenduroCommand"), line("else"));
  // Every wait is bounded and every block closed.
  EXPECT_EQ(count("repeat 50 times"), 2);
  EXPECT_EQ(count("repeat 50 times"), count("end repeat"));
  EXPECT_EQ(count("if terminalWasRunning then") + count("if (count of windows) > 0 then"), count("end if"));
  EXPECT_EQ(lines.back(), "end tell");
}

}  // namespace
