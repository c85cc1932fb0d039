// After an install, the account's own login shell must find claude: the
// marked line in a throw-away home's start-up file, and real login shells
// that then find it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quoting.h"
#include "shell_profile.h"
#include "support/fakes.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kLine = std::string(fq::kProfileLine) + "\n";

struct ProfileSetup {
  fqtest::TempDir home, programs;
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  std::vector<std::string> progress;
  explicit ProfileSetup(const std::string& shell, bool with_claude = true) {
    env.vars["HOME"] = home.path();
    env.vars["PATH"] = home / ".local/bin:/usr/bin:/bin";  // the installer's own PATH never counts
    fqtest::write_fake_date(programs.path());
    ctx = fqtest::make_context(env, programs.path());
    ctx.account_shell = [shell] { return std::optional<std::string>(shell); };
    ctx.progress = [this](std::string_view line) { progress.emplace_back(line); };
    if (with_claude) fqtest::write_file(home / ".local/bin/claude", "#!/bin/sh\n", 0755);
  }
  void run() { fq::make_login_shell_find_claude(ctx, home.path()); }
  bool said(const std::string& piece) const {
    for (const auto& line : progress) {
      if (line.find(piece) != std::string::npos) return true;
    }
    return false;
  }
};

// What a real login shell of that kind, in a new Terminal of that home, finds.
std::string login_shell_finds(const std::string& shell, const std::string& home) {
  const std::string out = home + "/found";
  const std::string line = "env -i HOME=" + fq::shell_quote(home) + " PATH=/usr/bin:/bin " + shell +
                           " -l -i -c 'command -v claude' > " + fq::shell_quote(out) + " 2>/dev/null < /dev/null";
  if (std::system(line.c_str()) != 0) return "";
  return fqtest::read_file(out);
}

TEST(ShellProfile, TheMarkedLineMakesARealLoginShellFindClaude) {
  struct Case {
    const char* shell;
    const char* file;      // the file that gets the line
    const char* existing;  // created first when not null
  } cases[] = {
      {"/bin/zsh", ".zshrc", nullptr},
      {"/bin/bash", ".bash_profile", nullptr},
      {"/bin/bash", ".profile", "umask 022\n"},  // bash reads only the first it finds
  };
  for (const auto& c : cases) {
    ProfileSetup s(c.shell);
    if (c.existing) fqtest::write_file(s.home / c.file, c.existing);
    ASSERT_EQ(login_shell_finds(c.shell, s.home.path()), "") << c.shell;
    s.run();
    EXPECT_EQ(fqtest::read_file(s.home / c.file), std::string(c.existing ? c.existing : "") + kLine) << c.shell;
    EXPECT_TRUE(s.said("mette ~/.local/bin nel PATH")) << c.shell;
    EXPECT_EQ(login_shell_finds(c.shell, s.home.path()), s.home / ".local/bin/claude\n") << c.shell;
    // A second install: the shell finds claude, nothing is added.
    s.progress.clear();
    s.run();
    EXPECT_EQ(fqtest::read_file(s.home / c.file), std::string(c.existing ? c.existing : "") + kLine) << c.shell;
    EXPECT_TRUE(s.said("trova claude")) << c.shell;
  }
}

TEST(ShellProfile, TheUsersFileIsKeptByteForByte) {
  struct Case {
    const char* label;
    std::string before, after;
  } cases[] = {
      {"no final line break", "alias ll='ls -l'", "alias ll='ls -l'\n" + kLine},
      {"ends with one", "PS1='> '\n\n", "PS1='> '\n\n" + kLine},
      {"empty", "", kLine},
      // A shell that fails to find claude for a reason of its own: the mark
      // keeps the line from coming twice.
      {"marked already", "return\n" + kLine, "return\n" + kLine},
  };
  for (const auto& c : cases) {
    ProfileSetup s("/bin/zsh");
    fqtest::write_file(s.home / ".zshrc", c.before, 0640);
    s.run();
    EXPECT_EQ(fqtest::read_file(s.home / ".zshrc"), c.after) << c.label;
    struct stat st {};
    ::stat((s.home / ".zshrc").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.label;
  }
}

TEST(ShellProfile, NeverIntoAFileThatIsNotTheUsersOwn) {
  // A link (say into a dotfiles checkout): neither it nor its target changes.
  ProfileSetup link("/bin/zsh");
  fqtest::write_file(link.home / "dotfiles/zshrc", "# mio\n");
  fs::create_symlink(link.home / "dotfiles/zshrc", link.home / ".zshrc");
  link.run();
  EXPECT_EQ(fqtest::read_file(link.home / "dotfiles/zshrc"), "# mio\n");
  EXPECT_TRUE(link.said("è un collegamento: non lo cambio")) << link.progress.back();
  EXPECT_TRUE(link.said(fq::kProfileLine));  // the line to add by hand

  // A folder of that name.
  ProfileSetup folder("/bin/zsh");
  fs::create_directories(folder.home / ".zshrc");
  folder.run();
  EXPECT_TRUE(fs::is_directory(folder.home / ".zshrc"));
  EXPECT_FALSE(folder.progress.empty());

  // Another account's file.
  if (::geteuid() == 0) {
    ProfileSetup other("/bin/zsh");
    fqtest::write_file(other.home / ".zshrc", "# di un altro\n", 0666);
    ASSERT_EQ(::chown((other.home / ".zshrc").c_str(), 65534, 65534), 0);
    other.run();
    EXPECT_EQ(fqtest::read_file(other.home / ".zshrc"), "# di un altro\n");
    EXPECT_TRUE(other.said("appartiene a un altro utente")) << other.progress.back();
  }

  // No claude in ~/.local/bin: the line would not help, nothing is written.
  ProfileSetup none("/bin/zsh", false);
  none.run();
  EXPECT_FALSE(fqtest::exists(none.home / ".zshrc"));

  // A shell it has no file for: said, nothing written.
  ProfileSetup fish("/usr/bin/fish");
  fish.run();
  EXPECT_TRUE(fish.said("aggiungi ~/.local/bin al suo PATH"));
  EXPECT_FALSE(fqtest::exists(fish.home / ".zshrc"));
}

TEST(ShellProfile, DryRunJournalsInsteadOfWriting) {
  ProfileSetup s("/bin/zsh");
  s.env.vars["QRN_INSTALLER_DRY_RUN"] = "1";
  s.run();
  EXPECT_FALSE(fqtest::exists(s.home / ".zshrc"));
  EXPECT_EQ(fqtest::read_file(s.home / "installer-stub.log"),
            std::string(fqtest::kFixedTimestamp) + " AVREBBE ESEGUITO: aggiunta a " + (s.home / ".zshrc") +
                " della riga " + fq::kProfileLine + "\n");
}

// The shell is asked as the user database says, with a new window's
// environment and empty input, within the tool query's limit.
TEST(ShellProfile, TheLoginShellIsAskedWithinTheLimit) {
  ProfileSetup s("");
  const std::string fake = s.programs / "shell";
  fqtest::write_recorder(s.programs.path(), "shell", s.home.path(), "sleep 30");
  s.ctx.account_shell = [fake] { return std::optional<std::string>(fake); };
  s.ctx.limits.tool_query = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  s.run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(fqtest::recorded_args(s.home.path(), "shell"),
            (std::vector<std::string>{"-l", "-i", "-c", "command -v claude"}));
  const auto env = fqtest::recorded_env(s.home.path(), "shell");
  EXPECT_NE(std::find(env.begin(), env.end(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "SHELL=" + fake), env.end());
  EXPECT_TRUE(s.said("non ha risposto in tempo"));
}

}  // namespace
