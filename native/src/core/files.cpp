#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include "sys/sys.h"

namespace fq {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

void DirCloser::operator()(DIR* d) const { ::closedir(d); }

Dir open_dir(const std::string& path) { return Dir(::opendir(path.c_str())); }

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ReadOutcome read_whole_file(const std::string& path) {
  ReadOutcome r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    ::close(fd);
    return r;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    r.error = EISDIR;
    return r;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) r.bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      r.bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      r.error = errno;
      r.bytes.clear();
      break;
    }
  }
  ::close(fd);
  return r;
}

namespace {

std::string dir_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr size_t kTokenDigits = 16;
constexpr std::string_view kLedgerHeader = "temporanei di Fenduro QUARN\n";

bool is_token(std::string_view s) {
  if (s.size() != kTokenDigits) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string new_token() {
  std::random_device rd;
  char text[kTokenDigits + 1];
  snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(rd()), static_cast<unsigned>(rd()));
  return text;
}

// True for ".fenduro-tmp-<one of tokens>-<decimal count>".
bool is_temporary_of(std::string_view name, const std::vector<std::string>& tokens) {
  constexpr std::string_view prefix = RunTemporaries::kPrefix;
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  if (name.size() < kTokenDigits + 2 || name[kTokenDigits] != '-') return false;
  const std::string_view count = name.substr(kTokenDigits + 1);
  for (char c : count) {
    if (c < '0' || c > '9') return false;
  }
  const std::string_view token = name.substr(0, kTokenDigits);
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// Removes, in the open directory `dfd` and every directory below it (links
// never followed), the regular files that is_temporary_of() accepts. Takes
// ownership of dfd.
void remove_temporaries_below(int dfd, const std::vector<std::string>& tokens) {
  Dir d(::fdopendir(dfd));
  if (!d) {
    ::close(dfd);
    return;
  }
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_REG && e->d_type != DT_DIR) continue;
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && is_temporary_of(name, tokens)) {
      ::unlinkat(::dirfd(d.get()), e->d_name, 0);
    } else if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) remove_temporaries_below(sub, tokens);
    }
  }
}

}  // namespace

RunTemporaries::RunTemporaries(std::string folder) : folder_(std::move(folder)), token_(new_token()) {
  const std::string ledger = join_path(folder_, kLedgerName);
  struct stat st {};
  std::string record;
  const bool fresh = ::lstat(ledger.c_str(), &st) != 0;
  if (!fresh) {
    // Ours only when it reads as a ledger. An empty file is one whose
    // writer was killed between creating and filling it.
    if (!S_ISREG(st.st_mode)) return;
    const ReadOutcome text = read_whole_file(ledger);
    if (text.error != 0) return;
    std::string_view rest = text.bytes;
    if (!rest.empty() && rest.substr(0, kLedgerHeader.size()) != kLedgerHeader) return;
    rest.remove_prefix(std::min(rest.size(), kLedgerHeader.size()));
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      if (is_token(line)) earlier_.emplace_back(line);
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    if (text.bytes.empty()) record = kLedgerHeader;
  } else {
    record = kLedgerHeader;
  }
  record += token_;
  record += '\n';
  // One write, so a kill leaves the token whole or absent. A ledger made
  // here that could not be filled (a full disk) is not left behind.
  const int fd = ::open(ledger.c_str(),
                        O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (fresh ? O_CREAT | O_EXCL : 0), 0644);
  if (fd < 0) return;
  recorded_ = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  ::close(fd);
  if (!recorded_ && fresh) ::unlink(ledger.c_str());

  if (!earlier_.empty()) {
    const int dfd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) remove_temporaries_below(dfd, earlier_);
  }
}

RunTemporaries::~RunTemporaries() {
  // Every token the ledger holds is done with: this run's temporaries are
  // all gone, and the earlier runs' were removed at its start.
  if (recorded_) ::unlink(join_path(folder_, kLedgerName).c_str());
}

std::string RunTemporaries::next_name() {
  return std::string(kPrefix) + token_ + "-" + std::to_string(count_++);
}

int rename_no_replace(const std::string& tmp, const std::string& dst) {
  return sys::rename_no_replace(tmp.c_str(), dst.c_str());
}

namespace {

// Overwrites the open file `fd` from its start with `content`, cuts it to
// that length and syncs it. 0 or errno.
int overwrite(int fd, std::string_view content) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  if (int err = sys::write_all(fd, content.data(), content.size())) return err;
  if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Makes a rename in `dir` durable; a failure here loses nothing.
void sync_dir(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

int replace_file(const std::string& path, std::string_view content, std::optional<mode_t> mode,
                 const std::string& temp_name) {
  struct stat old {};
  const bool old_file = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // The open for writing is the check a plain write would make: it fails
  // for a file this user may not write (root excepted, as for any write),
  // on a read-only volume or for an immutable file, and then nothing is
  // written at all. The descriptor serves the in-place rewrite below.
  sys::Fd target;
  if (old_file) {
    target = sys::Fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!target) return errno;
    mode = old.st_mode & 07777;
  }

  const std::string dir = dir_of(path);
  const bool in_place = old_file && old.st_nlink > 1;
  // The in-place rewrite's copy of the new text is named apart from the
  // run's temporaries, so that no later run removes it (see below).
  const std::string tmp = join_path(dir, in_place ? temp_name + "-copia-intera" : temp_name);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = 0;
  // Owner and group first: a change of owner clears the set-id bits that
  // the mode then puts back. A refusal (not root, another owner) leaves
  // this process's own, as any new file would have.
  if (old_file && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    (void)::fchown(fd, old.st_uid, old.st_gid);
  }
  if (mode && ::fchmod(fd, *mode) != 0) err = errno;
  if (err == 0) err = sys::write_all(fd, content.data(), content.size());
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }

  if (!in_place) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      err = errno;
      ::unlink(tmp.c_str());
      return err;
    }
    sync_dir(dir);
    return 0;
  }

  // Other names share this file: a rename would give this name a new file
  // and leave the others on the old text, so the file itself is rewritten.
  // The price is that the overwrite is not atomic. It is made as safe as it
  // can be: the new text was first written whole to the copy above and
  // synced, so a full disk or a write error shows before the file is
  // touched; an error during the overwrite puts the old text back. A kill or
  // a power cut during the overwrite itself (one write of a small file)
  // would leave the file part new, part old: the copy then keeps the whole
  // new text (which, for the map, holds the old text too), and because its
  // name is not a run temporary's, no later run removes it.
  const ReadOutcome before = read_whole_file(path);
  err = overwrite(target.get(), content);
  if (err != 0 && before.error == 0 && overwrite(target.get(), before.bytes) != 0) {
    return err;  // neither text is whole in the file: the copy stays
  }
  ::unlink(tmp.c_str());
  return err;
}

}  // namespace fq
