// Quoting for the shell and for AppleScript string literals: the quoted text
// must come back unchanged through a real /bin/sh and through a parser of
// the literal.
#include <gtest/gtest.h>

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
};

TEST(Quoting, ShellQuoteSurvivesARealShell) {
  fqtest::TempDir dir;
  for (const char* text : kAwkward) {
    const std::string out = dir / "out";
    // printf %s <quoted> > out: the shell must hand printf exactly the text.
    const std::string cmd = "printf %s " + fq::shell_quote(text) + " > " + fq::shell_quote(out);
    ASSERT_EQ(std::system(("/bin/sh -c " + fq::shell_quote(cmd)).c_str()), 0) << text;
    EXPECT_EQ(fqtest::read_file(out), text);
  }
}

TEST(Quoting, ShellQuoteForm) {
  EXPECT_EQ(fq::shell_quote("/Users/anna/Fenduro"), "'/Users/anna/Fenduro'");
  EXPECT_EQ(fq::shell_quote("l'a"), "'l'\\''a'");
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

TEST(Quoting, TerminalScriptHasFourLines) {
  EXPECT_EQ(fq::terminal_script("'/x/claude'"),
            "tell application \"Terminal\"\nactivate\ndo script \"'/x/claude'\"\nend tell");
  const std::string cmd = "cd 'a\\\"b' && 'c'";
  EXPECT_EQ(fqtest::terminal_command(fq::terminal_script(cmd)), cmd);
}

}  // namespace
