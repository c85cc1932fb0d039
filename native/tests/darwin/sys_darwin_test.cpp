// The Darwin OS file's run-time choices, on this machine: sys_darwin.cpp is
// built against the declarations of native/tests/mac-headers/ and linked
// with fake Darwin calls that answer what each case scripts, and with fake
// plain-POSIX fallbacks that record being called. What is checked is when
// the file trusts Darwin's answer and when it falls back; the fallbacks
// themselves are tested in the plain-POSIX build.
#include <copyfile.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/clonefile.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "posix.h"
#include "sys.h"

namespace fs = std::filesystem;

// ---- Fake Darwin calls ----------------------------------------------------------
namespace fake {
int clone_errno = 0;       // 0: the clone succeeds, with clone_mode
mode_t clone_mode = 0644;
int copyfile_errno = 0;    // 0: the copy succeeds; else it fails after writing junk
int rename_errno = 0;      // 0: the rename succeeds
bool kqueue_fails = false;
int kevent_errno = 0;      // 0: the registration succeeds
std::vector<std::string> exe_paths;  // successive answers; "" fails, "+path" first asks for room
int removexattr_errno = 0;  // 0: removing an attribute that is there succeeds
int copyfile_calls = 0;
unsigned rename_flags = 0;
struct kevent registered {};
// The extended attributes of each file, by (device, inode): what a clone
// copies from its source and fremovexattr takes away.
std::map<std::pair<dev_t, ino_t>, std::set<std::string>> attributes;

void reset() {
  clone_errno = copyfile_errno = rename_errno = kevent_errno = removexattr_errno = 0;
  clone_mode = 0644;
  kqueue_fails = false;
  exe_paths.clear();
  copyfile_calls = 0;
  rename_flags = 0;
  registered = {};
  attributes.clear();
}

std::pair<dev_t, ino_t> inode(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}

// Where the kernel's lookup of `name` in `dir` lands when it follows a
// symbolic link at the end of the path, as a lookup for creation does
// unless told not to: the link's target, relative to `dir` when relative.
std::pair<int, std::string> follow(int dir, std::string name) {
  for (int hops = 0; hops < 8; ++hops) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target - 1);
    if (n < 0) return {dir, name};
    target[n] = '\0';
    name = target;
  }
  errno = ELOOP;
  return {dir, ""};
}
}  // namespace fake

extern "C" {

int fclonefileat(int src, int dst_dir, const char* dst, int flags) {
  if (fake::clone_errno != 0) {
    errno = fake::clone_errno;
    return -1;
  }
  // O_EXCL alone never follows a final link; the kernel's lookup does,
  // unless CLONE_NOFOLLOW says otherwise.
  const auto [dir, name] = (flags & CLONE_NOFOLLOW) ? std::pair<int, std::string>{dst_dir, dst}
                                                     : fake::follow(dst_dir, dst);
  if (name.empty()) return -1;
  const int out = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, fake::clone_mode);
  if (out < 0) return -1;
  fake::attributes[fake::inode(out)] = fake::attributes[fake::inode(src)];
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(src, buf, sizeof buf, at)) > 0; at += n) (void)!::write(out, buf, n);
  ::fchmod(out, fake::clone_mode);
  ::close(out);
  return 0;
}

int fcopyfile(int from, int to, copyfile_state_t, copyfile_flags_t flags) {
  ++fake::copyfile_calls;
  if (flags == COPYFILE_XATTR) {  // the attributes alone, or the errno a case asks for
    if (fake::copyfile_errno != 0) {
      errno = fake::copyfile_errno;
      return -1;
    }
    for (const auto& name : fake::attributes[fake::inode(from)]) fake::attributes[fake::inode(to)].insert(name);
    return 0;
  }
  if (flags != COPYFILE_DATA) {
    errno = EINVAL;
    return -1;
  }
  if (fake::copyfile_errno != 0) {
    (void)!::write(to, "junk", 4);
    errno = fake::copyfile_errno;
    return -1;
  }
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(from, buf, sizeof buf, at)) > 0; at += n) (void)!::write(to, buf, n);
  return 0;
}

int renameatx_np(int, const char* from, int, const char* to, unsigned flags) {
  fake::rename_flags = flags;
  if (fake::rename_errno != 0) {
    errno = fake::rename_errno;
    return -1;
  }
  // RENAME_EXCL: any entry of that name, a dangling link included, is EEXIST.
  struct stat st {};
  if ((flags & RENAME_EXCL) && ::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int fremovexattr(int fd, const char* name, int) {
  auto& names = fake::attributes[fake::inode(fd)];
  if (names.count(name) == 0) {
    errno = ENOATTR;
    return -1;
  }
  if (fake::removexattr_errno != 0) {
    errno = fake::removexattr_errno;
    return -1;
  }
  names.erase(name);
  return 0;
}

int kqueue(void) {
  if (fake::kqueue_fails) {
    errno = EMFILE;
    return -1;
  }
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int kevent(int, const struct kevent* changes, int count, struct kevent*, int, const timespec*) {
  if (count == 1) fake::registered = changes[0];
  if (fake::kevent_errno != 0) {
    errno = fake::kevent_errno;
    return -1;
  }
  return 0;
}

int _NSGetExecutablePath(char* buf, uint32_t* size) {
  if (fake::exe_paths.empty()) return -1;
  std::string answer = fake::exe_paths.front();
  if (answer.empty()) return -1;
  if (answer[0] == '+') {  // asks for exactly the room it needs, then answers
    fake::exe_paths.front() = answer.substr(1);
    *size = static_cast<uint32_t>(answer.size());
    return -1;
  }
  fake::exe_paths.erase(fake::exe_paths.begin());
  if (answer.size() + 1 > *size) return -1;
  std::memcpy(buf, answer.c_str(), answer.size() + 1);
  return 0;
}

}  // extern "C"

// ---- Fake plain-POSIX fallbacks ---------------------------------------------------
namespace fallback {
int copy_bytes = 0, rename = 0, watch = 0, private_copies = 0;
off_t copy_in_offset = -1;
off_t copy_out_size = -1;
int rename_answer = 0, private_answer = 0;
void reset() {
  copy_bytes = rename = watch = private_copies = 0, copy_in_offset = copy_out_size = -1;
  rename_answer = private_answer = 0;
}

struct Watch final : fq::sys::ExitWatch {
  int fd() const override { return -7; }
};
}  // namespace fallback

namespace fq::sys {
void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}
namespace posix {
int open_pipe(Fd&, Fd&) { return ENOSYS; }
int copy_bytes(int in, int out, off_t) {
  ++fallback::copy_bytes;
  fallback::copy_in_offset = ::lseek(in, 0, SEEK_CUR);
  struct stat st {};
  ::fstat(out, &st);
  fallback::copy_out_size = st.st_size;
  return 0;
}
int copy_into_private(int src, off_t, mode_t, int, const char*, std::optional<mode_t>, int (*)(int, int, off_t)) {
  ++fallback::private_copies;
  fallback::copy_in_offset = ::lseek(src, 0, SEEK_CUR);
  return fallback::private_answer;
}
int rename_no_replace(const char*, const char*) {
  ++fallback::rename;
  return fallback::rename_answer;
}
std::unique_ptr<ExitWatch> watch_exit(pid_t) {
  ++fallback::watch;
  return std::make_unique<fallback::Watch>();
}
}  // namespace posix
}  // namespace fq::sys

namespace {

class SysDarwin : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    fallback::reset();
    char pattern[] = "/tmp/sys-darwin-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A file of `text` under the test folder, open for reading.
  int source(const std::string& text) {
    const std::string path = dir + "/sorgente";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
  }

  std::string dir;
};

std::string contents(const std::string& path) {
  std::string out;
  char buf[256];
  const int fd = ::open(path.c_str(), O_RDONLY);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fd);
  return out;
}

// ---- copy_into_new: the clone, or "no fast path" for the named temporary -------

TEST_F(SysDarwin, CloneGivesTheExactModeAndAnUnsupportedCloneLeavesTheWayToTheCaller) {
  struct Case {
    int clone_errno;
    int expected;
  };
  // A file system without clones (HFS+, FAT, SMB) or another volume means
  // "copy another way"; a name already taken or a full disk is the answer.
  // (ENOTSUP and EOPNOTSUPP differ on macOS only; here they are one value.)
  for (const Case c : {Case{0, 0}, Case{ENOTSUP, fq::sys::kNoFastPath}, Case{EXDEV, fq::sys::kNoFastPath},
                       Case{EEXIST, EEXIST}, Case{ENOSPC, ENOSPC}, Case{EACCES, EACCES}}) {
    SCOPED_TRACE(c.clone_errno);
    fake::clone_errno = c.clone_errno;
    fs::remove(dir + "/copia");
    const int src = source("ciao");
    const int dst_dir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // The clone carries the source's bits less setuid/setgid; the copy must
    // end with exactly the mode asked for.
    fake::clone_mode = 0644;
    EXPECT_EQ(fq::sys::copy_into_new(src, 4, 0755, dst_dir, "copia", std::nullopt), c.expected);
    if (c.expected == 0) {
      struct stat st {};
      ASSERT_EQ(::stat((dir + "/copia").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u);
      EXPECT_EQ(contents(dir + "/copia"), "ciao");
    } else {
      EXPECT_FALSE(fs::exists(dir + "/copia"));
    }
    ::close(src);
    ::close(dst_dir);
  }
}

// What a caller does with copy_into_new's answer: the clone, or where there
// is none, a named temporary renamed into place without replacing anything.
int copy_as_the_caller(int src, int dst_dir, const std::string& dir, const std::string& name) {
  const int rc = fq::sys::copy_into_new(src, 4, 0644, dst_dir, name.c_str());
  if (rc != fq::sys::kNoFastPath) return rc;
  const std::string tmp = dir + "/.temporaneo";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (out < 0) return errno;
  int err = fq::sys::copy_bytes(src, out, 4);
  ::close(out);
  if (err == 0) err = fq::sys::rename_no_replace(tmp.c_str(), (dir + "/" + name).c_str());
  if (err != 0) ::unlink(tmp.c_str());
  return err;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// A link planted under the name between the caller's check and the copy,
// dangling or not, is an entry like any other: EEXIST, the link as it was,
// and nothing made where it points. The kernel's clone would follow it
// without CLONE_NOFOLLOW; the byte copy's rename must not replace it.
TEST_F(SysDarwin, ALinkAtTheNameIsTakenAndNeverFollowedOnEitherPath) {
  const std::string folder = dir + "/cartella", outside = dir + "/fuori";
  fs::create_directory(folder);
  fs::create_directory(outside);
  ::close(::open((outside + "/vivo").c_str(), O_WRONLY | O_CREAT, 0644));
  for (const int clone_errno : {0, ENOTSUP}) {
    for (const std::string& target : {outside + "/sparito", outside + "/vivo"}) {
      SCOPED_TRACE(std::to_string(clone_errno) + " -> " + target);
      fake::clone_errno = clone_errno;
      ASSERT_EQ(::symlink(target.c_str(), (folder + "/CLAUDE.md").c_str()), 0);
      const int src = source("ciao");
      const int dst_dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      EXPECT_EQ(copy_as_the_caller(src, dst_dir, folder, "CLAUDE.md"), EEXIST);
      EXPECT_EQ(fs::read_symlink(folder + "/CLAUDE.md"), target);
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"CLAUDE.md"});
      EXPECT_EQ(names_in(outside), std::vector<std::string>{"vivo"});
      EXPECT_EQ(contents(outside + "/vivo"), "");
      fs::remove(folder + "/CLAUDE.md");
      ::close(src);
      ::close(dst_dir);
    }
  }
}

// The clone copies every extended attribute, the quarantine mark of a
// downloaded app's files included: the copy keeps the others and loses the
// mark. Where the mark cannot be taken away, no clone is left and the byte
// copy, which brings no attributes, is the caller's way.
TEST_F(SysDarwin, TheCloneLosesTheQuarantineMarkAndKeepsTheOtherAttributes) {
  using Names = std::set<std::string>;
  struct Case {
    Names source;
    int removexattr_errno;
    int expected;
    Names copy;
  };
  const std::string mark = "com.apple.quarantine", info = "com.apple.FinderInfo";
  for (const Case& c : {Case{{mark, info}, 0, 0, {info}}, Case{{info}, 0, 0, {info}},
                        Case{{}, 0, 0, {}}, Case{{mark}, EPERM, fq::sys::kNoFastPath, {}}}) {
    SCOPED_TRACE(c.source.size());
    fake::removexattr_errno = c.removexattr_errno;
    fs::remove(dir + "/copia");
    const int src = source("ciao");
    fake::attributes[fake::inode(src)] = c.source;
    const int dst_dir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(fq::sys::copy_into_new(src, 4, 0644, dst_dir, "copia"), c.expected);
    if (c.expected == 0) {
      const int copy = ::open((dir + "/copia").c_str(), O_RDONLY);
      EXPECT_EQ(fake::attributes[fake::inode(copy)], c.copy);
      ::close(copy);
    } else {
      EXPECT_FALSE(fs::exists(dir + "/copia"));
    }
    EXPECT_EQ(fake::attributes[fake::inode(src)], c.source);  // the source is left alone
    ::close(src);
    ::close(dst_dir);
  }
}

// ---- copy_into_private: the clone, else the portable creation ------------------------------

// Into a temporary folder of the run the clone serves as everywhere; where
// the volume has none, the portable copy starts from the source's beginning.
// A name that is taken stays taken.
TEST_F(SysDarwin, APrivateCopyClonesElseCreatesTheFile) {
  struct Case {
    int clone_errno;
    int expected;
    int fallbacks;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{ENOTSUP, 0, 1}, Case{EXDEV, ENOSPC, 1}, Case{EEXIST, EEXIST, 0}}) {
    SCOPED_TRACE(c.clone_errno);
    fake::reset();
    fallback::reset();
    fake::clone_errno = c.clone_errno;
    fallback::private_answer = c.expected;
    fs::remove(dir + "/copia");
    const int src = source("ciao");
    ::lseek(src, 2, SEEK_SET);
    const int dst_dir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(fq::sys::copy_into_private(src, 4, 0644, dst_dir, "copia"), c.expected);
    EXPECT_EQ(fallback::private_copies, c.fallbacks);
    if (c.fallbacks == 1) EXPECT_EQ(fallback::copy_in_offset, 0);
    if (c.clone_errno == 0) EXPECT_EQ(contents(dir + "/copia"), "ciao");
    ::close(src);
    ::close(dst_dir);
  }
}

// ---- copy_attributes: fcopyfile with COPYFILE_XATTR -------------------------------------

// A replaced map or kit client keeps the old file's attributes (the Finder's
// tags and comment); a volume without attributes has none to keep, and any
// other failure is the caller's to act on.
TEST_F(SysDarwin, AttributesAreCopiedOntoTheNewFile) {
  const std::string tags = "com.apple.metadata:_kMDItemUserTags", comment = "com.apple.metadata:kMDItemFinderComment";
  struct Case {
    int copyfile_errno;
    int expected;
    std::set<std::string> copied;
  };
  for (const Case& c : {Case{0, 0, {tags, comment}}, Case{ENOTSUP, 0, {}}, Case{EPERM, EPERM, {}}}) {
    SCOPED_TRACE(c.copyfile_errno);
    fake::reset();
    fake::copyfile_errno = c.copyfile_errno;
    const int from = source("vecchio");
    fake::attributes[fake::inode(from)] = {tags, comment};
    const int to = ::open((dir + "/nuovo").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(fq::sys::copy_attributes(from, to), c.expected);
    EXPECT_EQ(fake::copyfile_calls, 1);
    EXPECT_EQ(fake::attributes[fake::inode(to)], c.copied);
    EXPECT_EQ(contents(dir + "/nuovo"), "");  // attributes only, never the data
    ::close(from);
    ::close(to);
    fs::remove(dir + "/nuovo");
  }
}

// ---- copy_bytes: fcopyfile from the start only ---------------------------------------

TEST_F(SysDarwin, CopyBytesUsesFcopyfileOnlyFromTheStartOfBothFiles) {
  const int in = source("0123456789");
  const int out = ::open((dir + "/fuori").c_str(), O_RDWR | O_CREAT, 0644);
  EXPECT_EQ(fq::sys::copy_bytes(in, out, 10), 0);
  EXPECT_EQ(fake::copyfile_calls, 1);
  EXPECT_EQ(fallback::copy_bytes, 0);
  EXPECT_EQ(contents(dir + "/fuori"), "0123456789");

  // From the middle of the source, fcopyfile's whole-file copy would be
  // wrong: the portable loop copies from where the offsets are.
  ::lseek(in, 4, SEEK_SET);
  EXPECT_EQ(fq::sys::copy_bytes(in, out, 10), 0);
  EXPECT_EQ(fake::copyfile_calls, 1);
  EXPECT_EQ(fallback::copy_bytes, 1);
  EXPECT_EQ(fallback::copy_in_offset, 4);
  ::close(in);
  ::close(out);
}

TEST_F(SysDarwin, AnUnsupportedFcopyfileStartsThePortableCopyAfreshAndAnErrorIsTheAnswer) {
  struct Case {
    int copyfile_errno;
    int expected;
    int fallbacks;
  };
  for (const Case c : {Case{ENOTSUP, 0, 1}, Case{EIO, EIO, 0}, Case{ENOSPC, ENOSPC, 0}}) {
    SCOPED_TRACE(c.copyfile_errno);
    fallback::reset();
    fake::copyfile_errno = c.copyfile_errno;
    const int in = source("0123456789");
    const int out = ::open((dir + "/fuori").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(fq::sys::copy_bytes(in, out, 10), c.expected);
    EXPECT_EQ(fallback::copy_bytes, c.fallbacks);
    if (c.fallbacks == 1) {
      // What the failed call wrote is gone and both files are at their start.
      EXPECT_EQ(fallback::copy_in_offset, 0);
      EXPECT_EQ(fallback::copy_out_size, 0);
    }
    ::close(in);
    ::close(out);
  }
}

// ---- rename_no_replace: renameatx_np with RENAME_EXCL ----------------------------------

TEST_F(SysDarwin, ExclusiveRenameFallsBackOnlyWhereTheFileSystemLacksIt) {
  struct Case {
    int rename_errno;
    int expected;
    int fallbacks;
  };
  fallback::rename_answer = 0;
  for (const Case c :
       {Case{0, 0, 0}, Case{EEXIST, EEXIST, 0}, Case{EACCES, EACCES, 0}, Case{ENOTSUP, 0, 1}}) {
    SCOPED_TRACE(c.rename_errno);
    fallback::rename = 0;
    fake::rename_errno = c.rename_errno;
    ::close(source("x"));
    EXPECT_EQ(fq::sys::rename_no_replace((dir + "/sorgente").c_str(), (dir + "/nuovo").c_str()),
              c.expected);
    EXPECT_EQ(fake::rename_flags, static_cast<unsigned>(RENAME_EXCL));
    EXPECT_EQ(fallback::rename, c.fallbacks);
  }
}

// ---- watch_exit: kqueue EVFILT_PROC/NOTE_EXIT --------------------------------------------

pid_t start(const char* program, const char* arg) {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg), nullptr};
  EXPECT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  return pid;
}

void wait_until_zombie(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    if (info.si_pid == pid) return;
  }
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST_F(SysDarwin, ARunningChildIsWatchedByTheKqueueWithoutBeingReaped) {
  const pid_t pid = start("/bin/sleep", "30");
  auto watch = fq::sys::watch_exit(pid);
  EXPECT_EQ(fallback::watch, 0);
  EXPECT_GE(watch->fd(), 0);
  EXPECT_EQ(fake::registered.ident, static_cast<uintptr_t>(pid));
  EXPECT_EQ(fake::registered.filter, EVFILT_PROC);
  EXPECT_EQ(fake::registered.fflags, NOTE_EXIT);
  end(pid);
}

TEST_F(SysDarwin, AChildTheKqueueCannotWatchIsLeftToThePortableWatch) {
  // No queue; the kernel refusing the registration (ESRCH for a zombie); and
  // a registration accepted for a child that had already exited, whose exit
  // the kernel would never report. The child stays waitable throughout.
  struct Case {
    bool kqueue_fails;
    int kevent_errno;
    bool exited;
  };
  for (const Case c : {Case{true, 0, false}, Case{false, ESRCH, true}, Case{false, 0, true}}) {
    fallback::reset();
    fake::kqueue_fails = c.kqueue_fails;
    fake::kevent_errno = c.kevent_errno;
    const pid_t pid = c.exited ? start("/bin/true", nullptr) : start("/bin/sleep", "30");
    if (c.exited) wait_until_zombie(pid);
    auto watch = fq::sys::watch_exit(pid);
    EXPECT_EQ(fallback::watch, 1);
    EXPECT_EQ(watch->fd(), -7);
    if (c.exited) {
      int status = -1;
      EXPECT_EQ(::waitpid(pid, &status, 0), pid);  // still there to be reaped
      EXPECT_TRUE(WIFEXITED(status));
    } else {
      end(pid);
    }
  }
}

// ---- executable_dir: _NSGetExecutablePath ---------------------------------------------------

TEST_F(SysDarwin, ExecutableDirIsTheRealDirectoryOfThePathDarwinGives) {
  fs::create_directories(dir + "/Contents/MacOS");
  ::close(::open((dir + "/Contents/MacOS/fenduro-quarn").c_str(), O_CREAT | O_WRONLY, 0755));
  fs::create_directory_symlink(dir + "/Contents", dir + "/collegamento");
  const std::string real = fs::canonical(dir).string() + "/Contents/MacOS";

  // As started: through a link and a "..", after a first call asking for room.
  fake::exe_paths = {"+" + dir + "/collegamento/MacOS/../MacOS/fenduro-quarn"};
  EXPECT_EQ(fq::sys::executable_dir(), real);

  // Darwin cannot tell, or tells a path that no longer resolves: nothing
  // (POSIX has no portable way either; the bundle is asked first).
  fake::exe_paths = {""};
  EXPECT_EQ(fq::sys::executable_dir(), std::nullopt);
  fake::exe_paths = {dir + "/sparito/fenduro-quarn"};
  EXPECT_EQ(fq::sys::executable_dir(), std::nullopt);
}

}  // namespace
