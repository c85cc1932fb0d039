// The environment switches and the dry-run journal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "journal.h"
#include "support/fakes.h"
#include "support/fixture.h"
#include "switches.h"

namespace {

using fqtest::FakeEnvironment;

TEST(Switches, DryRunOnlyForExactlyOne) {
  FakeEnvironment env;
  auto ctx = fqtest::make_context(env);
  EXPECT_FALSE(fq::dry_run(ctx));  // unset
  for (const char* off : {" 1", "1 ", "01", "yes", "", "0", "true", "1\n"}) {
    env.vars["QRN_INSTALLER_DRY_RUN"] = off;
    EXPECT_FALSE(fq::dry_run(ctx)) << '"' << off << '"';
  }
  env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
  EXPECT_TRUE(fq::dry_run(ctx));
}

TEST(Switches, OverrideOnlyInDryRunAndNotBlank) {
  FakeEnvironment env;
  auto ctx = fqtest::make_context(env);
  env.vars["QRN_NODE_INCORPORATO"] = "/opt/node";
  EXPECT_EQ(fq::dry_run_override(ctx, "QRN_NODE_INCORPORATO"), std::nullopt);  // dry-run off

  env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
  EXPECT_EQ(fq::dry_run_override(ctx, "QRN_NODE_INCORPORATO"), std::string("/opt/node"));
  env.vars["QRN_NODE_INCORPORATO"] = " \t ";
  EXPECT_EQ(fq::dry_run_override(ctx, "QRN_NODE_INCORPORATO"), std::nullopt);
  env.vars["QRN_NODE_INCORPORATO"] = " /opt/node ";
  EXPECT_EQ(fq::dry_run_override(ctx, "QRN_NODE_INCORPORATO"), std::string(" /opt/node "));
  env.vars["QRN_NODE_INCORPORATO"] = "/opt/\xFF";
  EXPECT_EQ(fq::dry_run_override(ctx, "QRN_NODE_INCORPORATO"), std::nullopt);
  EXPECT_EQ(fq::dry_run_override(ctx, "QRN_STARTER_DIR"), std::nullopt);
}

TEST(Switches, HomeFallsBackToTmpOnlyWhenUnsetOrNotUtf8) {
  FakeEnvironment env;
  auto ctx = fqtest::make_context(env);
  EXPECT_EQ(fq::home_dir(ctx), "/tmp");
  env.vars["HOME"] = "/Users/\xC3";
  EXPECT_EQ(fq::home_dir(ctx), "/tmp");
  env.vars["HOME"] = "";
  EXPECT_EQ(fq::home_dir(ctx), "");
  env.vars["HOME"] = "/Users/anna/";
  EXPECT_EQ(fq::home_dir(ctx), "/Users/anna/");
  EXPECT_EQ(fq::env_utf8(ctx, "HOME"), std::string("/Users/anna/"));
  EXPECT_EQ(fq::env_utf8(ctx, "PATH"), std::nullopt);
}

class Journal : public ::testing::Test {
 protected:
  fqtest::TempDir home, programs;
  FakeEnvironment env;
  fq::Context ctx = fqtest::make_context(env, programs.path());
  void SetUp() override { env.vars["HOME"] = home.path(); }
  std::string log() const { return fqtest::read_file(home / "installer-stub.log"); }
};

TEST_F(Journal, AppendsOneTimestampedLinePerEntry) {
  fqtest::write_script(programs.path(), "date",
                       "[ \"$1\" = '+%Y-%m-%dT%H:%M:%S%z' ] || exit 1; echo ' 2025-03-04T05:06:07+0100 '");
  fqtest::write_file(home / "installer-stub.log", "riga di prima\n");
  EXPECT_EQ(fq::local_timestamp(ctx), "2025-03-04T05:06:07+0100");
  fq::journal_write(ctx, "/usr/bin/open 'https://x.example/a b'");
  fq::journal_write(ctx, "seconda");
  EXPECT_EQ(log(),
            "riga di prima\n"
            "2025-03-04T05:06:07+0100 AVREBBE ESEGUITO: /usr/bin/open 'https://x.example/a b'\n"
            "2025-03-04T05:06:07+0100 AVREBBE ESEGUITO: seconda\n");
}

// One entry is one line: control characters are written visibly, ordinary
// text (accents, quotes, backslashes) as it is.
TEST_F(Journal, ControlCharactersAreEscapedVisibly) {
  fqtest::write_fake_date(programs.path());
  struct Case {
    std::string description, written;
  } cases[] = {
      {"/usr/bin/open 'https://x.example/grazie?\n2025-01-01T00:00:00+0000 AVREBBE ESEGUITO: falso'",
       "/usr/bin/open 'https://x.example/grazie?\\n2025-01-01T00:00:00+0000 AVREBBE ESEGUITO: falso'"},
      {"a\rb\tc\r\n", "a\\rb\\tc\\r\\n"},
      {std::string("\x01\x1b[31m\x7f") + '\0' + "z", "\\x01\\x1b[31m\\x7f\\x00z"},
      {"NEL \xC2\x85 LS \xE2\x80\xA8 PS \xE2\x80\xA9.", "NEL \\u0085 LS \\u2028 PS \\u2029."},
      {"/Users/anna/Il mio Fenduro/città \\n \"sì\" 'x' \xC2\xA0 \xE2\x80\x94",
       "/Users/anna/Il mio Fenduro/città \\n \"sì\" 'x' \xC2\xA0 \xE2\x80\x94"},
  };
  std::string want;
  for (const auto& c : cases) {
    fq::journal_write(ctx, c.description);
    want += std::string(fqtest::kFixedTimestamp) + " AVREBBE ESEGUITO: " + c.written + "\n";
  }
  EXPECT_EQ(log(), want);
}

// An empty HOME is joined like the other home-relative paths: the name
// alone, in the working directory, not at the root of the disk.
TEST_F(Journal, EmptyHomeWritesBesideTheWorkingDirectory) {
  fqtest::TempDir cwd;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  env.vars["HOME"] = "";
  fq::journal_write(ctx, "casa vuota " + cwd.path());
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(fqtest::read_file(cwd / "installer-stub.log"), " AVREBBE ESEGUITO: casa vuota " + cwd.path() + "\n");
  EXPECT_EQ(fqtest::read_file("/installer-stub.log").find(cwd.path()), std::string::npos);
}

TEST_F(Journal, WithoutDateTheLineStartsWithTheSpace) {
  // No date program among the fakes; a failing one gives no answer either.
  EXPECT_EQ(fq::local_timestamp(ctx), "");
  fq::journal_write(ctx, "uno");
  fqtest::write_script(programs.path(), "date", "echo 2025-01-01T00:00:00+0000; exit 1");
  fq::journal_write(ctx, "due");
  EXPECT_EQ(log(), " AVREBBE ESEGUITO: uno\n AVREBBE ESEGUITO: due\n");
}

TEST_F(Journal, CreatesTheFileWithModeSixSixSixUnderTheUmask) {
  const mode_t old = ::umask(027);
  fq::journal_write(ctx, "x");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((home / "installer-stub.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Journal, FailuresAreSwallowed) {
  env.vars["HOME"] = home / "manca";  // missing directory
  fq::journal_write(ctx, "perso");
  EXPECT_FALSE(fqtest::exists(home / "manca"));
  fqtest::write_file(home / "file", "");
  env.vars["HOME"] = home / "file";  // HOME is a file
  fq::journal_write(ctx, "perso");
  EXPECT_EQ(fqtest::read_file(home / "file"), "");
}

}  // namespace
