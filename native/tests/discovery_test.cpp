// Tool discovery: the candidate order, what counts as found, the hidden
// programs of dry runs, the Node version rule and the Node lookup.
//
// The machine running the tests may have its own node in /usr/bin: every
// test either puts its fakes in HOME/.local/bin (searched first), uses a
// program name no system carries, or hides the system directories.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "discovery.h"
#include "support/fixture.h"

namespace {

using fqtest::FakeEnvironment;
using fqtest::TempDir;
using fqtest::write_script;

constexpr const char* kTool = "fq-discovery-probe";  // found on no real system

struct VersionCase {
  const char* text;
  bool ok;
};

class NodeVersionRule : public ::testing::TestWithParam<VersionCase> {};

TEST_P(NodeVersionRule, AtLeast20_19_3) {
  EXPECT_EQ(fq::node_version_ok(GetParam().text), GetParam().ok) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NodeVersionRule,
    ::testing::Values(VersionCase{"v20.19.3", true}, VersionCase{"20.19.3", true},
                      VersionCase{"v20.19.2", false}, VersionCase{"v20.20", true},
                      VersionCase{"v21", true}, VersionCase{"v20", false},
                      VersionCase{"nessuna cifra", false}, VersionCase{"", false},
                      VersionCase{" \tv22.11.0\n", true}, VersionCase{"vvv22.0.0", true},
                      VersionCase{"V22.0.0", false},  // only lower-case v is removed
                      VersionCase{"20.19.3-rc.1", true}, VersionCase{"20.19.x3", false},
                      VersionCase{"v20.019.0003", true}, VersionCase{"v18.20.4", false},
                      VersionCase{"v20.19.2.99", false},
                      // Overflowing digits count as 0.
                      VersionCase{"v99999999999999999999.0.0", false},
                      VersionCase{"20.99999999999999999999", false},
                      VersionCase{"v18446744073709551615.0.0", true}));

class Search : public ::testing::Test {
 protected:
  TempDir root;
  std::string home = root / "home";
  FakeEnvironment env;
  fq::Context ctx = fqtest::make_context(env);

  void SetUp() override {
    std::filesystem::create_directories(home);
    env.vars["HOME"] = home;
  }
  std::optional<std::string> find(std::string_view name) { return fq::find_program(ctx, name, home); }
};

TEST_F(Search, HomeDirectoriesComeFirstAndThePathIsKeptAsJoined) {
  write_script(home + "/.npm-global/bin", kTool, "");
  env.vars["PATH"] = root / "a/";
  write_script(root / "a", kTool, "");
  EXPECT_EQ(find(kTool), home + "/.npm-global/bin/" + kTool);
  write_script(home + "/.local/bin", kTool, "");
  EXPECT_EQ(find(kTool), home + "/.local/bin/" + kTool);
  std::filesystem::remove_all(home + "/.local");
  std::filesystem::remove_all(home + "/.npm-global");
  // A trailing slash on a PATH entry does not double.
  EXPECT_EQ(find(kTool), root / "a/" + kTool);
}

TEST_F(Search, PathEntriesInOrderEmptyOnesSkipped) {
  write_script(root / "b", kTool, "");
  write_script(root / "c", kTool, "");
  env.vars["PATH"] = "::" + root / "missing" + ":::" + root / "c" + "::" + root / "b" + ":";
  EXPECT_EQ(find(kTool), root / "c/" + kTool);
  env.vars["PATH"] = "::::";
  EXPECT_EQ(find(kTool), std::nullopt);
  env.vars["PATH"] = root / "b" + ":\xFF";  // not UTF-8: PATH adds nothing
  EXPECT_EQ(find(kTool), std::nullopt);
  env.vars.erase("PATH");
  EXPECT_EQ(find(kTool), std::nullopt);
}

// Relative candidates would name a program relative to wherever it is
// started from (the assistant's folder, for Terminal): they are skipped,
// even where such a program exists from the current directory.
TEST_F(Search, RelativeDirectoriesAreSkipped) {
  write_script(root / "rel", kTool, "");
  write_script(root / "casa/.local/bin", kTool, "");
  write_script(root / "b", kTool, "");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(root.path().c_str()), 0);
  env.vars["PATH"] = "rel:./rel:" + root / "b";
  const auto with_absolute = find(kTool);
  env.vars["PATH"] = "rel:./rel";
  const auto only_relative = find(kTool);
  env.vars["HOME"] = "casa";
  const auto relative_home = fq::find_program(ctx, kTool, "casa");
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(with_absolute, root / "b/" + kTool);
  EXPECT_EQ(only_relative, std::nullopt);
  EXPECT_EQ(relative_home, std::nullopt);
}

TEST_F(Search, NvmVersionsInReverseByteOrderAfterPath) {
  const std::string nvm = home + "/.nvm/versions/node/";
  for (const char* v : {"v20.19.3", "v22.11.0", "v9.11.2"}) write_script(nvm + v + "/bin", kTool, "");
  fqtest::write_file(nvm + "zz-file", "");  // an entry that is no directory adds a dead candidate
  EXPECT_EQ(find(kTool), nvm + "v9.11.2/bin/" + kTool);
  std::filesystem::remove_all(nvm + "v9.11.2");
  EXPECT_EQ(find(kTool), nvm + "v22.11.0/bin/" + kTool);
  std::filesystem::remove_all(nvm + "v22.11.0");
  EXPECT_EQ(find(kTool), nvm + "v20.19.3/bin/" + kTool);
  // PATH is searched before nvm.
  write_script(root / "p", kTool, "");
  env.vars["PATH"] = root / "p";
  EXPECT_EQ(find(kTool), root / "p/" + kTool);
}

TEST_F(Search, RegularFilesOnlyLinksFollowedNoPermissionTest) {
  const std::string local = home + "/.local/bin";
  std::filesystem::create_directories(local + "/" + kTool);  // a directory of that name
  write_script(root / "p", kTool, "");
  env.vars["PATH"] = root / "p";
  EXPECT_EQ(find(kTool), root / "p/" + kTool);

  std::filesystem::remove(local + "/" + kTool);
  fqtest::write_file(root / "real", "", 0600);  // not executable: still found
  ASSERT_EQ(::symlink((root / "real").c_str(), (local + "/" + kTool).c_str()), 0);
  EXPECT_EQ(find(kTool), local + "/" + kTool);  // the link's path, not its target

  std::filesystem::remove(local + "/" + kTool);
  ASSERT_EQ(::symlink((root / "missing").c_str(), (local + "/" + kTool).c_str()), 0);
  EXPECT_EQ(find(kTool), root / "p/" + kTool);  // a dangling link is passed over
}

TEST_F(Search, HiddenProgramsAreSoughtOnlyInsideHomeInDryRun) {
  write_script(root / "home2", kTool, "");  // a sibling sharing the home's name as prefix
  write_script(root / "sys", kTool, "");
  write_script(root / "sys", "claude", "");
  env.vars["PATH"] = root / "home2:" + root / "sys:" + home + "/bin";
  env.vars["QRN_NASCONDI"] = std::string(" claude ,, ") + kTool + "\t";

  EXPECT_EQ(find(kTool), root / "home2/" + kTool);  // outside dry-run: no effect
  env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
  EXPECT_EQ(find(kTool), std::nullopt);
  EXPECT_EQ(find("claude"), std::nullopt);
  write_script(home + "/bin", kTool, "");  // a PATH entry inside home still counts
  EXPECT_EQ(find(kTool), home + "/bin/" + kTool);
  write_script(home + "/.local/bin", kTool, "");
  EXPECT_EQ(find(kTool), home + "/.local/bin/" + kTool);

  // Names compare exactly: case matters, empty pieces match nothing.
  std::filesystem::remove_all(home + "/.local");
  std::filesystem::remove_all(home + "/bin");
  env.vars["QRN_NASCONDI"] = ",FQ-DISCOVERY-PROBE,";
  EXPECT_EQ(find(kTool), root / "home2/" + kTool);
}

TEST_F(Search, SignInNeedsARegularCredentialsFile) {
  EXPECT_FALSE(fq::signed_in(home));
  std::filesystem::create_directories(home + "/.claude/.credentials.json");
  EXPECT_FALSE(fq::signed_in(home));
  std::filesystem::remove(home + "/.claude/.credentials.json");
  fqtest::write_file(home + "/.claude/.credentials.json", "", 0);
  EXPECT_TRUE(fq::signed_in(home));
  EXPECT_TRUE(fq::signed_in(home + "/"));
  EXPECT_FALSE(fq::signed_in(root / "not-there"));
}

class NodeLookup : public Search {
 protected:
  TempDir exe;
  void SetUp() override {
    Search::SetUp();
    ctx.exe_dir = [this]() -> std::optional<std::string> { return exe.path(); };
  }
  std::string fake_node(const std::string& dir, const std::string& body) {
    return write_script(dir, "node", body);
  }
};

TEST_F(NodeLookup, NewEnoughFirstNodeIsTheSystemOne) {
  const auto path = fake_node(home + "/.local/bin", "echo v22.11.0");
  fake_node(exe.path(), "echo v24.0.0");
  auto found = fq::find_node(ctx, home);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, path);
  EXPECT_EQ(found->version, "v22.11.0");
  EXPECT_EQ(found->origin, "sistema");
}

TEST_F(NodeLookup, TooOldFirstNodeDoesNotFallThroughToALaterOne) {
  fake_node(home + "/.local/bin", "echo v18.20.4");
  fake_node(home + "/.nvm/versions/node/v22.11.0/bin", "echo v22.11.0");
  fake_node(root / "p", "echo v22.11.0");
  env.vars["PATH"] = root / "p";
  EXPECT_EQ(fq::find_node(ctx, home), std::nullopt);  // nothing beside the executable

  // The shipped Node is taken whatever version it reports.
  const auto shipped = fake_node(exe.path(), "echo v16.0.0");
  auto found = fq::find_node(ctx, home);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, shipped);
  EXPECT_EQ(found->version, "v16.0.0");
  EXPECT_EQ(found->origin, "incorporato");
}

TEST_F(NodeLookup, SilentFirstNodeFallsBackToTheShippedOne) {
  fake_node(home + "/.local/bin", "echo v22.11.0; exit 1");
  fake_node(exe.path(), "echo v22.1.0");
  auto found = fq::find_node(ctx, home);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->origin, "incorporato");

  // A shipped Node that does not answer gives nothing.
  fake_node(exe.path(), "exit 2");
  EXPECT_EQ(fq::find_node(ctx, home), std::nullopt);
  // Nor does a directory named node, or no executable directory at all.
  std::filesystem::remove(exe / "node");
  std::filesystem::create_directory(exe / "node");
  EXPECT_EQ(fq::find_node(ctx, home), std::nullopt);
  ctx.exe_dir = [] { return std::optional<std::string>(); };
  EXPECT_EQ(fq::find_node(ctx, home), std::nullopt);
}

TEST_F(NodeLookup, OverrideReplacesTheShippedNodeInDryRunOnly) {
  fake_node(home + "/.local/bin", "echo v18.0.0");
  fake_node(exe.path(), "echo v22.0.0-beside");
  const auto other = fake_node(root / "other", "echo v22.0.0-override");
  env.vars["QRN_NODE_INCORPORATO"] = other;
  EXPECT_EQ(fq::find_node(ctx, home)->version, "v22.0.0-beside");  // dry-run off

  env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
  auto found = fq::find_node(ctx, home);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, other);
  EXPECT_EQ(found->version, "v22.0.0-override");
  EXPECT_EQ(found->origin, "incorporato");

  // An override naming a missing file does not fall back to the one beside
  // the executable; a blank override is no override.
  env.vars["QRN_NODE_INCORPORATO"] = root / "missing/node";
  EXPECT_EQ(fq::find_node(ctx, home), std::nullopt);
  env.vars["QRN_NODE_INCORPORATO"] = "  ";
  EXPECT_EQ(fq::find_node(ctx, home)->version, "v22.0.0-beside");
}

}  // namespace
