// The OS layer, by its contracts in sys.h: each call that has a platform
// fast path is run both ways, as this build serves it and by its portable
// fallback (posix.h), so the fallbacks are proven on every build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "sys/posix.h"
#include "sys/sys.h"

namespace fs = std::filesystem;
namespace sys = fq::sys;

namespace {

// The two ways of one call: as this build serves it, and its fallback.
enum class Way { Built, Fallback };
std::string way_name(const ::testing::TestParamInfo<Way>& info) {
  return info.param == Way::Built ? "Built" : "Fallback";
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

bool readable_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

class SysWays : public ::testing::TestWithParam<Way> {
 protected:
  bool built() const { return GetParam() == Way::Built; }
  int open_pipe(sys::Fd& r, sys::Fd& w) const { return built() ? sys::open_pipe(r, w) : sys::posix::open_pipe(r, w); }
  int spawn(pid_t& pid, const char* program, std::vector<const char*> args, int out, int err,
            const char* cwd) const {
    args.insert(args.begin(), program);
    args.push_back(nullptr);
    char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("FQ_SYS_TEST=1"), nullptr};
    auto argv = const_cast<char* const*>(args.data());
    return built() ? sys::spawn(pid, program, argv, env, out, err, cwd)
                   : sys::posix::spawn(pid, program, argv, env, out, err, cwd);
  }
  std::unique_ptr<sys::ExitWatch> watch(pid_t pid) const {
    return built() ? sys::watch_exit(pid) : sys::posix::watch_exit(pid);
  }
  int copy_bytes(int in, int out, off_t size) const {
    return built() ? sys::copy_bytes(in, out, size) : sys::posix::copy_bytes(in, out, size);
  }
  int rename_no_replace(const std::string& from, const std::string& to) const {
    return built() ? sys::rename_no_replace(from.c_str(), to.c_str())
                   : sys::posix::rename_no_replace(from.c_str(), to.c_str());
  }
};

int wait_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(SysWays, PipesAreCloseOnExecAndCarryBytes) {
  sys::Fd r, w;
  ASSERT_EQ(open_pipe(r, w), 0);
  EXPECT_TRUE(::fcntl(r.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(w.get(), F_GETFD) & FD_CLOEXEC);
  // More than a pipe holds, so write_all has to wait for the reader.
  const std::string data(3 << 20, 'q');
  std::thread writer([&] {
    EXPECT_EQ(sys::write_all(w.get(), data.data(), data.size()), 0);
    w.reset();
  });
  const std::string got = read_all(r.get());
  writer.join();
  EXPECT_EQ(got, data);
}

// The child's streams, directory and environment are exactly the given ones.
TEST_P(SysWays, SpawnWiresTheStreamsTheDirectoryAndTheEnvironment) {
  fqtest::TempDir dir;
  const std::string sub = fs::canonical(dir.path()).string();
  for (const char* cwd : {static_cast<const char*>(nullptr), sub.c_str()}) {
    for (bool capture_err : {true, false}) {
      sys::Fd out_r, out_w, err_r, err_w;
      ASSERT_EQ(open_pipe(out_r, out_w), 0);
      ASSERT_EQ(open_pipe(err_r, err_w), 0);
      pid_t pid = -1;
      const std::string script = "pwd; env | sort; cat; echo errore >&2; exit 7";
      ASSERT_EQ(spawn(pid, "/bin/sh", {"-c", script.c_str()}, out_w.get(), capture_err ? err_w.get() : -1, cwd),
                0);
      out_w.reset();
      err_w.reset();
      const std::string out = read_all(out_r.get());
      const std::string err = read_all(err_r.get());
      EXPECT_EQ(wait_code(pid), 7);
      // `cat` read /dev/null: nothing. The shell may add PWD and the like.
      EXPECT_EQ(out.find(cwd ? sub + "\n" : fs::current_path().string() + "\n"), 0u) << out;
      EXPECT_NE(out.find("\nFQ_SYS_TEST=1\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("HOME="), std::string::npos) << out;
      if (capture_err) {
        EXPECT_EQ(err, "errore\n");
      } else {
        EXPECT_EQ(err, "");
      }
    }
  }
}

TEST_P(SysWays, SpawnReportsStartFailuresAndLeavesNoChild) {
  fqtest::TempDir dir;
  fqtest::write_file(dir / "noexec", "#!/bin/sh\n", 0644);
  const struct {
    std::string program;
    const char* cwd;
    int err;
  } cases[] = {
      {dir / "manca", nullptr, ENOENT},
      {dir / "noexec", nullptr, EACCES},
      {"/bin/true", "/non/esiste", ENOENT},
      {dir / "manca", dir.path().c_str(), ENOENT},
  };
  for (const auto& c : cases) {
    sys::Fd r, w;
    ASSERT_EQ(open_pipe(r, w), 0);
    pid_t pid = -1;
    EXPECT_EQ(spawn(pid, c.program.c_str(), {}, w.get(), -1, c.cwd), c.err) << c.program;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left: " << c.program;
  }
}

// The watch becomes readable when the child exits, leaves the child to be
// reaped by its owner, and is not fooled by a grandchild holding the output.
TEST_P(SysWays, ExitWatchSeesTheExitNotTheOutput) {
  sys::Fd r, w;
  ASSERT_EQ(open_pipe(r, w), 0);
  pid_t pid = -1;
  ASSERT_EQ(spawn(pid, "/bin/sh", {"-c", "(exec sleep 20) & echo $!; exit 5"}, w.get(), -1, nullptr), 0);
  w.reset();
  std::string grandchild;
  char c;
  while (::read(r.get(), &c, 1) == 1 && c != '\n') grandchild += c;
  ASSERT_FALSE(grandchild.empty());
  {
    auto exit_watch = watch(pid);
    ASSERT_GE(exit_watch->fd(), 0);
    EXPECT_TRUE(readable_within(exit_watch->fd(), 5000));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), pid) << "the exited child is left as a zombie";
    EXPECT_EQ(WEXITSTATUS(status), 5);
  }
  // The grandchild still holds the output: no end of it in sight.
  EXPECT_FALSE(readable_within(r.get(), 100));
  ::kill(static_cast<pid_t>(std::stol(grandchild)), SIGKILL);
  EXPECT_EQ(read_all(r.get()), "");
}

TEST_P(SysWays, ExitWatchOfARunningChildWaitsForItsEnd) {
  sys::Fd r, w;
  ASSERT_EQ(open_pipe(r, w), 0);
  pid_t pid = -1;
  ASSERT_EQ(spawn(pid, "/bin/sleep", {"20"}, w.get(), -1, nullptr), 0);
  auto exit_watch = watch(pid);
  EXPECT_FALSE(readable_within(exit_watch->fd(), 200));
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(readable_within(exit_watch->fd(), 5000));
  exit_watch.reset();  // joins a waiter, if any, at once: the child has ended
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_P(SysWays, CopyBytesCopiesFilesAndStreams) {
  fqtest::TempDir dir;
  std::string data(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (auto& ch : data) ch = static_cast<char>(rng());
  fqtest::write_file(dir / "da", data);
  {
    sys::Fd in(::open((dir / "da").c_str(), O_RDONLY | O_CLOEXEC));
    sys::Fd out(::open((dir / "a").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_EQ(copy_bytes(in.get(), out.get(), static_cast<off_t>(data.size())), 0);
  }
  EXPECT_EQ(fqtest::read_file(dir / "a"), data);
  // From a pipe (no size known, no kernel copy): to its end.
  sys::Fd r, w;
  ASSERT_EQ(open_pipe(r, w), 0);
  std::thread writer([&] {
    (void)sys::write_all(w.get(), data.data(), data.size());
    w.reset();
  });
  {
    sys::Fd out(::open((dir / "b").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_EQ(copy_bytes(r.get(), out.get(), 0), 0);
  }
  writer.join();
  EXPECT_EQ(fqtest::read_file(dir / "b"), data);
}

TEST_P(SysWays, RenameNeverReplaces) {
  fqtest::TempDir dir;
  fqtest::write_file(dir / "nuovo", "nuovo");
  fqtest::write_file(dir / "preso", "vecchio");
  ::symlink((dir / "non-c-e").c_str(), (dir / "link").c_str());
  EXPECT_EQ(rename_no_replace(dir / "nuovo", dir / "preso"), EEXIST);
  EXPECT_EQ(rename_no_replace(dir / "nuovo", dir / "link"), EEXIST);  // a dangling link counts
  EXPECT_EQ(fqtest::read_file(dir / "preso"), "vecchio");
  EXPECT_EQ(fqtest::read_file(dir / "nuovo"), "nuovo");
  EXPECT_EQ(rename_no_replace(dir / "nuovo", dir / "libero"), 0);
  EXPECT_EQ(fqtest::read_file(dir / "libero"), "nuovo");
  EXPECT_FALSE(fqtest::exists(dir / "nuovo"));
  EXPECT_EQ(rename_no_replace(dir / "manca", dir / "altro"), ENOENT);
}

INSTANTIATE_TEST_SUITE_P(BothWays, SysWays, ::testing::Values(Way::Built, Way::Fallback), way_name);

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The single-step copy makes the whole file with exactly the source's bits,
// or nothing: an existing name is never replaced; where there is no such
// step, it says so with nothing created and the source rewound.
TEST(Sys, CopyIntoNewIsWholeOrNothing) {
  fqtest::TempDir dir;
  const std::string data(200000, 'x');
  fqtest::write_file(dir / "src", data);
  fqtest::write_file(dir / "dst/preso", "mio");
  sys::Fd folder(::open((dir / "dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const mode_t old_mask = ::umask(027);
  std::vector<std::string> made{"preso"};
  for (mode_t mode : {mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
    // With the mask as this system tells it, then without: where it tells
    // none (macOS, plain POSIX) both passes are the same, under two names.
    int pass = 0;
    for (const auto& mask : {sys::current_umask(), std::optional<mode_t>()}) {
      const std::string name = "nuovo" + std::to_string(mode) + "-" + std::to_string(pass++);
      sys::Fd src(::open((dir / "src").c_str(), O_RDONLY | O_CLOEXEC));
      const int rc = sys::copy_into_new(src.get(), static_cast<off_t>(data.size()), mode, folder.get(),
                                        name.c_str(), mask);
      if (rc == sys::kNoFastPath) {
        EXPECT_EQ(::lseek(src.get(), 0, SEEK_CUR), 0);
        continue;
      }
      ASSERT_EQ(rc, 0) << name;
      made.push_back(name);
      EXPECT_EQ(fqtest::read_file(dir / "dst/" + name), data);
      EXPECT_EQ(mode_of(dir / "dst/" + name), mode) << name;
    }
  }
  sys::Fd src(::open((dir / "src").c_str(), O_RDONLY | O_CLOEXEC));
  const int taken = sys::copy_into_new(src.get(), static_cast<off_t>(data.size()), 0644, folder.get(), "preso");
  EXPECT_TRUE(taken == EEXIST || taken == sys::kNoFastPath) << taken;
  EXPECT_EQ(fqtest::read_file(dir / "dst/preso"), "mio");
  ::umask(old_mask);
  // Nothing else is in the folder: no temporary of any kind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "dst")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(names, made);
}

TEST(Sys, WhatTheSystemTells) {
  EXPECT_EQ(sys::error_description(ENOENT), "No such file or directory");
  EXPECT_FALSE(sys::error_description(99999).empty());

  const mode_t old_mask = ::umask(027);
  const auto mask = sys::current_umask();
  ::umask(old_mask);
  const auto exe = sys::executable_dir();
  switch (fqtest::os_file()) {
    case fqtest::OsFile::Linux:
      EXPECT_EQ(mask, std::optional<mode_t>(027));
      break;
    case fqtest::OsFile::Darwin:
      // macOS shows the mask nowhere but in umask(), which sets it.
      EXPECT_EQ(mask, std::nullopt);
      break;
    case fqtest::OsFile::Plain:
      // POSIX can read neither without changing or guessing.
      EXPECT_EQ(mask, std::nullopt);
      EXPECT_EQ(exe, std::nullopt);
      return;
  }
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(fs::canonical(*exe), fs::canonical(FQ_BUILD_DIR));
}

// A link planted under the name, dangling or live, is an entry like any
// other on every way a copy can take: the single step, or the named
// temporary renamed into place (the way where there is no single step, and
// on every system by the portable rename). EEXIST, the link as it was, and
// nothing made where it points.
TEST(Sys, ALinkAtTheNameIsTakenAndNeverFollowed) {
  fqtest::TempDir dir;
  fqtest::write_file(dir / "src", "starter");
  fqtest::write_file(dir / "fuori/vivo", "mio");
  std::filesystem::create_directory(dir / "dst");
  sys::Fd folder(::open((dir / "dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  enum class Path { SingleStep, Temporary, PortableRename };
  for (const Path path : {Path::SingleStep, Path::Temporary, Path::PortableRename}) {
    for (const std::string& target : {dir / "fuori/sparito", dir / "fuori/vivo"}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(path)) + " -> " + target);
      ASSERT_EQ(::symlink(target.c_str(), (dir / "dst/CLAUDE.md").c_str()), 0);
      sys::Fd src(::open((dir / "src").c_str(), O_RDONLY | O_CLOEXEC));
      int rc = sys::kNoFastPath;
      if (path == Path::SingleStep) rc = sys::copy_into_new(src.get(), 7, 0644, folder.get(), "CLAUDE.md");
      if (rc == sys::kNoFastPath) {
        const std::string tmp = dir / "dst/.temporaneo";
        {
          sys::Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
          ASSERT_TRUE(out);
          ASSERT_EQ(sys::copy_bytes(src.get(), out.get(), 7), 0);
        }
        const std::string name = dir / "dst/CLAUDE.md";
        rc = path == Path::PortableRename ? sys::posix::rename_no_replace(tmp.c_str(), name.c_str())
                                          : sys::rename_no_replace(tmp.c_str(), name.c_str());
        if (rc != 0) ::unlink(tmp.c_str());
      }
      EXPECT_EQ(rc, EEXIST);
      EXPECT_EQ(fs::read_symlink(dir / "dst/CLAUDE.md"), target);
      std::vector<std::string> outside, inside;
      for (const auto& e : fs::directory_iterator(dir / "fuori")) outside.push_back(e.path().filename());
      for (const auto& e : fs::directory_iterator(dir / "dst")) inside.push_back(e.path().filename());
      EXPECT_EQ(outside, std::vector<std::string>{"vivo"});
      EXPECT_EQ(inside, std::vector<std::string>{"CLAUDE.md"});
      EXPECT_EQ(fqtest::read_file(dir / "fuori/vivo"), "mio");
      fs::remove(dir / "dst/CLAUDE.md");
    }
  }
}

}  // namespace
