// The two reports: `ambiente` (through fenduro-call, as the page sees it,
// and in-process for the switch parsing) and `questo_mac`.
//
// Fakes for node and claude sit in HOME/.local/bin, which is searched
// before the system directories; where a test needs "no node anywhere" it
// hides the system ones with QRN_NASCONDI in dry-run mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reports.h"
#include "settings.h"
#include "support/fixture.h"

namespace {

using fqtest::TempDir;
using fqtest::write_script;
using nlohmann::json;

constexpr const char* kDot = "\xC2\xB7";  // U+00B7

// The machine line's start on this build's own slice (the arm64 one of a
// universal Mac build never asks whether it runs translated).
std::string line_start(bool translated) {
  if (fq::kCompiledArch == fq::Arch::arm64) return "Questo Mac: Apple Silicon (app arm64) ";
  return translated ? "Questo Mac: Apple Silicon con Rosetta (app x86_64) " : "Questo Mac: Intel (x86_64) ";
}

class Reports : public ::testing::Test {
 protected:
  TempDir home, programs, exe;
  std::string local = home / ".local/bin";

  std::vector<std::string> base_env() const {
    return {"HOME=" + home.path(), "PATH=" + programs.path()};
  }
  fqtest::CallOutcome run(const std::string& name, std::vector<std::string> env,
                          bool with_exe = false) const {
    std::vector<std::string> options{"--programs", programs.path()};
    if (with_exe) options.insert(options.end(), {"--exe-dir", exe.path()});
    return fqtest::call(options, name, "", env);
  }
  // A node that answers --version with `version` and -p process.arch with `arch`
  // (no answer at all when arch is empty).
  void fake_node(const std::string& dir, const std::string& version, const std::string& arch = "x64") {
    write_script(dir, "node",
                 "case \"$1\" in --version) echo '" + version + "';; -p) [ -n '" + arch +
                     "' ] || exit 1; [ \"$2\" = process.arch ] && echo '" + arch + "';; *) exit 9;; esac");
  }
};

TEST_F(Reports, AmbienteWireShapeWithEverythingPresent) {
  fake_node(local, "v18.20.4");
  fake_node(exe.path(), "v22.12.0");
  write_script(local, "claude", "echo '2.0.14 (Claude Code)'");
  write_script(programs.path(), "sw_vers", "[ \"$1\" = -productVersion ] && echo 15.1");
  fqtest::write_file(home / ".claude/.credentials.json", "{}");
  auto env = base_env();
  env.insert(env.end(), {"QRN_INSTALLER_DRY_RUN=1", "QRN_PASSO=+3", "QRN_AUTO= claude,kit "});
  auto r = run("ambiente", env, /*with_exe=*/true);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "{\"ok\":{\"secco\":true,\"macos\":\"15.1\",\"home\":\"" + home.path() +
                "\",\"cartella_proposta\":\"" + home.path() +
                "/Fenduro QUARN\",\"node\":\"v22.12.0\",\"node_ok\":true,"
                "\"node_origine\":\"incorporato\",\"claude\":\"2.0.14 (Claude Code)\",\"login\":true,"
                "\"versione_app\":\"" + fq::settings::kVersion + "\",\"passo_iniziale\":3,\"auto\":\" claude,kit \"}}\n");
}

TEST_F(Reports, AmbienteWithNothingInstalledAndNoUsableHome) {
  // A HOME anyone may write is no home: node and claude hidden outside the
  // home are then found nowhere; no sw_vers.
  ASSERT_EQ(::chmod(home.path().c_str(), 01777), 0);
  fake_node(local, "v22.12.0");
  auto r = run("ambiente", {"HOME=" + home.path(), "PATH=" + programs.path(), "QRN_INSTALLER_DRY_RUN=1",
                            "QRN_NASCONDI=node,claude"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const json expected = {{"secco", true},          {"macos", ""},        {"home", ""},
                         {"cartella_proposta", ""},  {"node", nullptr},
                         {"node_ok", false},       {"node_origine", ""}, {"claude", nullptr},
                         {"login", nullptr},       {"versione_app", fq::settings::kVersion},
                         {"passo_iniziale", nullptr}, {"auto", nullptr}};
  EXPECT_EQ(r.value(), expected);
  // Every key present, in order.
  std::vector<std::string> keys;
  const auto line = nlohmann::ordered_json::parse(r.out);
  for (const auto& [k, v] : line["ok"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"secco", "macos", "home", "cartella_proposta", "node",
                                            "node_ok", "node_origine", "claude", "login",
                                            "versione_app", "passo_iniziale", "auto"}));
}

TEST_F(Reports, TooOldNodeIsShownButNotUsable) {
  fake_node(local, "v18.20.4");
  fake_node(home / "nvm-like", "v22.0.0");
  auto env = base_env();
  env[1] += ":" + home / "nvm-like";
  auto r = run("ambiente", env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.value()["node"], "v18.20.4");
  EXPECT_EQ(r.value()["node_ok"], false);
  EXPECT_EQ(r.value()["node_origine"], "");
  EXPECT_EQ(r.value()["secco"], false);
}

TEST_F(Reports, ClaudeWithoutAnswerHasNoLoginAndLoginNeedsCredentials) {
  fake_node(local, "v22.11.0");
  write_script(local, "claude", "echo 2.0.0; exit 1");
  fqtest::write_file(home / ".claude/.credentials.json", "");
  auto r = run("ambiente", base_env());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.value()["node_origine"], "sistema");
  EXPECT_EQ(r.value()["claude"], nullptr);
  EXPECT_EQ(r.value()["login"], nullptr);

  write_script(local, "claude", "echo 2.0.0");
  std::filesystem::remove(home / ".claude/.credentials.json");
  r = run("ambiente", base_env());
  EXPECT_EQ(r.value()["claude"], "2.0.0");
  EXPECT_EQ(r.value()["login"], false);
}

// An npm-installed claude is a `#!/usr/bin/env node` script beside its node;
// an app started from Finder has only the system's PATH, so the script
// finds its interpreter only through its own directory.
TEST_F(Reports, AnNpmClaudeIsSeenWithTheSystemPathOnly) {
  const std::string npm = home / ".npm-global/bin";
  write_script(npm, "node",
               "[ \"$1\" = --version ] && { echo v22.12.0; exit 0; }\n"
               "# running a script, the npm claude: answer as Claude Code does\n"
               "shift\ncase \"$1 $2\" in '--version ') echo '2.1.50 (Claude Code)';; 'auth status') exit 0;; *) exit 9;; esac");
  fqtest::write_file(npm + "/claude", "#!/usr/bin/env node\n// npm's claude\n", 0755);
  auto r = run("ambiente", {"HOME=" + home.path(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.value()["claude"], "2.1.50 (Claude Code)");
  EXPECT_EQ(r.value()["login"], true);
  EXPECT_EQ(r.value()["node"], "v22.12.0");
}

// The sign-in is asked of claude where its release has `auth status`
// (2.1.41 on): exit 0 signed in, 1 not, anything else unknown, whatever
// the credentials file says. An older release is never given `auth` and
// the file answers. An empty --version answer is no claude at all.
TEST(ReportsInProcess, SignInAskedOfClaudeWhereItCan) {
  const struct {
    const char* version;
    const char* auth;  // the body of `claude auth status`
    bool credentials;
    std::optional<bool> login;
    bool asked;  // `auth status` was run
  } cases[] = {
      {"2.1.41 (Claude Code)", "exit 0", false, true, true},
      {"2.1.50 (Claude Code)", "exit 1", true, false, true},
      {"2.2.0", "exit 2", true, std::nullopt, true},
      {"3.0.0", "kill -9 $$", true, std::nullopt, true},
      {"2.1.41", "sleep 5", true, std::nullopt, true},  // past the tool query's limit
      {"2.1.40 (Claude Code)", "exit 0", false, false, false},
      {"2.0.14 (Claude Code)", "exit 1", true, true, false},
  };
  for (const auto& c : cases) {
    TempDir home, programs, logs;
    fqtest::FakeEnvironment env;
    env.vars = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"QRN_INSTALLER_DRY_RUN", "1"},
                {"QRN_NASCONDI", "node,claude"}};
    write_script(home / ".local/bin", "claude",
                 "echo \"$*\" >> '" + (logs / "claude.calls") + "'\n"
                 "case \"$1 $2\" in '--version ') echo '" + std::string(c.version) + "';; 'auth status') " + c.auth +
                     ";; *) exit 9;; esac");
    if (c.credentials) fqtest::write_file(home / ".claude/.credentials.json", "{}");
    auto ctx = fqtest::make_context(env, programs.path());
    ctx.limits.tool_query = std::chrono::milliseconds(500);
    const auto report = fq::ambiente(ctx);
    EXPECT_EQ(report.claude, std::optional<std::string>(c.version));
    EXPECT_EQ(report.login, c.login) << c.version << " / " << c.auth;
    EXPECT_EQ(fqtest::read_file(logs / "claude.calls"), c.asked ? "--version\nauth status\n" : "--version\n")
        << c.version;
  }

  // A claude that answers --version with nothing: not installed, no login.
  TempDir home, programs;
  fqtest::FakeEnvironment env;
  env.vars = {{"HOME", home.path()}, {"QRN_INSTALLER_DRY_RUN", "1"}, {"QRN_NASCONDI", "node,claude"}};
  write_script(home / ".local/bin", "claude", "echo ' '");
  fqtest::write_file(home / ".claude/.credentials.json", "{}");
  const auto report = fq::ambiente(fqtest::make_context(env, programs.path()));
  EXPECT_EQ(report.claude, std::nullopt);
  EXPECT_EQ(report.login, std::nullopt);
}

TEST_F(Reports, BadEnvironmentValuesGiveThePlainValues) {
  fake_node(local, "v22.11.0");
  // HOME not UTF-8 is no home (and never /tmp); the dry-run switches with
  // invalid bytes count as unset.
  auto r = run("ambiente", {"HOME=/x\xFF", "PATH=::::::", "QRN_INSTALLER_DRY_RUN=1",
                            "QRN_PASSO=\xFF", "QRN_AUTO=a\xC3", "QRN_NASCONDI=node,claude"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.value()["home"], "");
  EXPECT_EQ(r.value()["cartella_proposta"], "");
  EXPECT_EQ(r.value()["passo_iniziale"], nullptr);
  EXPECT_EQ(r.value()["auto"], nullptr);

  // HOME a file, with a trailing slash: no home either.
  fqtest::write_file(home / "file", "");
  r = run("ambiente", {"HOME=" + home / "file/", "PATH=" + local, "QRN_INSTALLER_DRY_RUN=1",
                       "QRN_NASCONDI=node"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.value()["home"], "");
  EXPECT_EQ(r.value()["cartella_proposta"], "");
  EXPECT_EQ(r.value()["node"], nullptr);  // sought only inside a home, and there is none
}

struct PassoCase {
  const char* text;
  std::optional<int> value;
};

class Passo : public ::testing::TestWithParam<PassoCase> {};

TEST_P(Passo, StrictUnsignedEightBit) {
  const auto parsed = fq::parse_passo(GetParam().text);
  if (GetParam().value) {
    ASSERT_TRUE(parsed) << '"' << GetParam().text << '"';
    EXPECT_EQ(*parsed, *GetParam().value);
  } else {
    EXPECT_FALSE(parsed) << '"' << GetParam().text << '"';
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, Passo,
    ::testing::Values(PassoCase{"3", 3}, PassoCase{"+3", 3}, PassoCase{"0", 0}, PassoCase{"255", 255},
                      PassoCase{"007", 7}, PassoCase{" 3", {}}, PassoCase{"3 ", {}}, PassoCase{"256", {}},
                      PassoCase{"-1", {}}, PassoCase{"", {}}, PassoCase{"+", {}}, PassoCase{"++3", {}},
                      PassoCase{"3a", {}}, PassoCase{"99999999999", {}},
                      PassoCase{"\xD9\xA3", {}}));  // a non-ASCII digit

TEST(ReportsInProcess, PassoAndAutoOnlyInDryRun) {
  TempDir home, programs;  // no fake programs: nothing is started
  fqtest::FakeEnvironment env;
  env.vars = {{"HOME", home.path()}, {"QRN_PASSO", "3"}, {"QRN_AUTO", ""}, {"QRN_NASCONDI", "node,claude"}};
  auto ctx = fqtest::make_context(env, programs.path());
  auto off = fq::ambiente(ctx);
  EXPECT_FALSE(off.secco);
  EXPECT_EQ(off.passo_iniziale, std::nullopt);
  EXPECT_EQ(off.auto_, std::nullopt);

  env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
  auto on = fq::ambiente(ctx);
  EXPECT_TRUE(on.secco);
  EXPECT_EQ(on.passo_iniziale, std::optional<std::uint8_t>(3));
  EXPECT_EQ(on.auto_, std::optional<std::string>(""));  // empty, not null
  EXPECT_EQ(fq::to_json(on)["auto"], "");
  env.vars["QRN_PASSO"] = "256";
  EXPECT_EQ(fq::to_json(fq::ambiente(ctx))["passo_iniziale"], nullptr);
}

TEST_F(Reports, QuestoMacLabelsAndNodeForms) {
  fake_node(local, "v22.11.0", "x64");
  write_script(programs.path(), "sysctl",
               "[ \"$1 $2\" = '-in sysctl.proc_translated' ] && echo ' 1 '");
  auto r = run("questo_mac", base_env());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.value(),
            line_start(true) + kDot + " Node v22.11.0 sistema (x64)");
  EXPECT_EQ(r.err, "");  // outside dry-run nothing on standard error

  // Any other answer, or none, is Intel; a Node without arch answer shows "?".
  fake_node(local, "v22.11.0", "");
  for (const char* answer : {"echo 11", "echo 0", "exit 1"}) {
    write_script(programs.path(), "sysctl", answer);
    r = run("questo_mac", base_env());
    EXPECT_EQ(r.value(), line_start(false) + kDot + " Node v22.11.0 sistema (?)");
  }
  std::filesystem::remove(programs / "sysctl");
  r = run("questo_mac", base_env());
  EXPECT_EQ(r.value(), line_start(false) + kDot + " Node v22.11.0 sistema (?)");
}

// The label follows the slice that runs, then the translation answer: the
// arm64 slice never runs translated, whatever sysctl would say.
TEST(ProcessorLabel, FromTheCompiledArchitectureThenTheTranslationAnswer) {
  const struct {
    fq::Arch arch;
    std::optional<std::string> translated;
    const char* label;
  } cases[] = {
      {fq::Arch::x86_64, "1", "Apple Silicon con Rosetta (app x86_64)"},
      {fq::Arch::x86_64, "0", "Intel (x86_64)"},
      {fq::Arch::x86_64, std::nullopt, "Intel (x86_64)"},
      {fq::Arch::arm64, std::nullopt, "Apple Silicon (app arm64)"},
      {fq::Arch::arm64, "1", "Apple Silicon (app arm64)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fq::processor_label(c.arch, c.translated), c.label)
        << (c.arch == fq::Arch::arm64 ? "arm64 " : "x86_64 ") << c.translated.value_or("(nessuna risposta)");
  }
}

TEST_F(Reports, QuestoMacWithOldOrShippedNode) {
  fake_node(local, "v18.20.4");
  auto r = run("questo_mac", base_env());
  EXPECT_EQ(r.value(), line_start(false) + kDot + " Node non trovato");

  fake_node(exe.path(), "v22.12.0", "arm64");
  r = run("questo_mac", base_env(), /*with_exe=*/true);
  EXPECT_EQ(r.value(), line_start(false) + kDot + " Node v22.12.0 incorporato (arm64)");
}

TEST_F(Reports, QuestoMacCopiesTheLineToStandardErrorInDryRun) {
  auto env = base_env();
  env.insert(env.end(), {"QRN_INSTALLER_DRY_RUN=1", "QRN_NASCONDI=node"});
  auto r = run("questo_mac", env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string line = line_start(false) + kDot + " Node non trovato";
  EXPECT_EQ(r.value(), line);
  EXPECT_EQ(r.err, line + "\n");
  EXPECT_FALSE(fqtest::exists(home / "installer-stub.log"));
}

}  // namespace
