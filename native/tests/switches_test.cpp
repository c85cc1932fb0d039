// The environment switches and the dry-run journal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "commands.h"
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

// The home is HOME, or the account's when HOME is unset or empty; a home
// that is not UTF-8, relative, missing, not a folder or writable by anyone
// is refused with a message (programs are sought and installed there), and
// a HOME that is set never falls back to the account's.
TEST(Switches, HomeIsAUsableDirectoryOrAnItalianRefusal) {
  fqtest::TempDir dir;
  const std::string own = dir / "anna", account = dir / "account", open = dir / "aperta",
                    sticky = dir / "tmp";
  const std::pair<std::string, mode_t> dirs[] = {{own, 0755}, {account, 0700}, {open, 0777}, {sticky, 01777}};
  for (const auto& [path, mode] : dirs) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  fqtest::write_file(dir / "file", "");
  struct Case {
    std::optional<std::string> home, account_home;
    std::string expected;  // the home, or a piece of the refusal
    bool usable;
  } cases[] = {
      {own, account, own, true},
      {own + "/", std::nullopt, own + "/", true},
      {std::nullopt, account, account, true},
      {std::string(), account, account, true},
      {std::nullopt, std::nullopt, "HOME non è impostata", false},
      {std::string(), std::string(), "HOME non è impostata", false},
      {own + "\xFF", account, "caratteri non validi", false},  // no fallback to the account's
      {"anna", account, "non è un percorso completo", false},
      {dir / "manca", account, "non esiste o non è una cartella", false},
      {dir / "file", account, "non esiste o non è una cartella", false},
      {open, account, "scrivibile da chiunque", false},
      {sticky, account, "scrivibile da chiunque", false},
      {"/tmp", account, "scrivibile da chiunque", false},
      {std::nullopt, sticky, "La cartella home del tuo account (" + sticky + ") è scrivibile da chiunque", false},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    auto ctx = fqtest::make_context(env);
    if (c.home) env.vars["HOME"] = *c.home;
    ctx.account_home = [&c] { return c.account_home; };
    const auto home = fq::home_dir(ctx);
    const std::string label = c.home.value_or("(unset)") + " / " + c.account_home.value_or("(none)");
    ASSERT_EQ(home.ok(), c.usable) << label << ": " << (home.ok() ? home.value() : home.error());
    if (c.usable) {
      EXPECT_EQ(home.value(), c.expected) << label;
    } else {
      EXPECT_NE(home.error().find(c.expected), std::string::npos) << label << ": " << home.error();
    }
  }
}

// Without a usable home, every command that needs one refuses with the
// home's message and starts nothing, and the report answers with no home
// and no proposed folder; a claude planted in a folder anyone can fill is
// never found or run.
TEST(Switches, CommandsThatNeedAHomeRefuseWithoutOne) {
  fqtest::TempDir open_home, programs;
  ASSERT_EQ(::chmod(open_home.path().c_str(), 01777), 0);
  const std::string ran = programs / "ran", ran_system = programs / "ran-system";
  for (const char* p : {"bash", "curl", "osascript", "open", "date", "sw_vers", "sysctl"}) {
    fqtest::write_script(programs.path(), p, "echo " + std::string(p) + " >> '" + ran_system + "'");
  }
  for (const char* p : {"claude", "node"}) {
    fqtest::write_script(open_home / ".local/bin", p, "echo " + std::string(p) + " >> '" + ran + "'; echo 9.9.9");
  }
  const struct {
    std::optional<std::string> home;
    const char* refusal;
  } homes[] = {
      {open_home.path(), "scrivibile da chiunque"},
      {std::string(), "HOME non è impostata"},
      {std::nullopt, "HOME non è impostata"},
      {open_home.path() + "\xFF", "caratteri non validi"},
  };
  const std::string folder = open_home / "F";
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"installa_claude", nlohmann::json::object()},
      {"login_claude", nlohmann::json::object()},
      {"controlla_cartella", {{"cartella", folder}}},
      {"prepara_cartella", {{"cartella", folder}, {"nome", "Anna"}, {"telegram", "dopo"}}},
      {"motore_kit", {{"cartella", folder}}},
      {"esegui_kit", {{"cartella", folder}, {"argomenti", {"stato"}}}},
      {"apri_fenduro", {{"cartella", folder}}},
      {"apri_cartella", {{"cartella", folder}}},
      {"salva_ricordo", {{"cartella", folder}, {"nome", "Anna"}}},
  };
  for (const auto& h : homes) {
    for (const bool dry : {false, true}) {
      FakeEnvironment env;
      if (h.home) env.vars["HOME"] = *h.home;
      env.vars["PATH"] = "/nowhere";
      if (dry) env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
      const fq::Context ctx = fqtest::make_context(env, programs.path());
      ::unlink(ran_system.c_str());  // the report below runs sw_vers
      for (const auto& [name, args] : calls) {
        const auto answer = fq::dispatch(ctx, name, args);
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_NE(answer.error().find(h.refusal), std::string::npos) << name << ": " << answer.error();
      }
      EXPECT_FALSE(fqtest::exists(ran_system)) << fqtest::read_file(ran_system);
      EXPECT_EQ(fq::dispatch(ctx, "leggi_ricordo", nlohmann::json::object()).value(), nullptr);
      const auto report = fq::dispatch(ctx, "ambiente", nlohmann::json::object());
      ASSERT_TRUE(report.ok());
      EXPECT_EQ(report.value()["home"], "");
      EXPECT_EQ(report.value()["cartella_proposta"], "");
      EXPECT_EQ(report.value()["claude"], nullptr);
      EXPECT_EQ(report.value()["login"], nullptr);
      EXPECT_FALSE(fqtest::exists(ran)) << fqtest::read_file(ran);
      EXPECT_FALSE(fqtest::exists(folder));
      EXPECT_FALSE(fqtest::exists(open_home / "installer-stub.log"));
    }
  }
}

TEST(Switches, Utf8EnvironmentValues) {
  FakeEnvironment env;
  auto ctx = fqtest::make_context(env);
  env.vars["HOME"] = "/Users/anna/";
  EXPECT_EQ(fq::env_utf8(ctx, "HOME"), std::string("/Users/anna/"));
  env.vars["HOME"] = "/Users/\xC3";
  EXPECT_EQ(fq::env_utf8(ctx, "HOME"), std::nullopt);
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

// Without a usable home the entry is lost: never written beside the
// working directory, at the root of the disk or in a folder anyone can fill.
TEST_F(Journal, NoUsableHomeWritesNothing) {
  fqtest::TempDir cwd;
  ASSERT_EQ(::chmod(cwd.path().c_str(), 01777), 0);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  for (const std::string& home : {std::string(), cwd.path()}) {
    env.vars["HOME"] = home;
    fq::journal_write(ctx, "casa inutilizzabile " + cwd.path());
  }
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_FALSE(fqtest::exists(cwd / "installer-stub.log"));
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
