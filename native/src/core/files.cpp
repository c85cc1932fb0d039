#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

#include "process.h"
#include "sys/sys.h"
#include "text.h"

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

namespace {

// Reads what is left of `fd` into `out`, failing with EFBIG past `limit`
// bytes. 0 or errno.
int read_bounded(int fd, size_t limit, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (out.size() + static_cast<size_t>(n) > limit) return EFBIG;
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

}  // namespace

ReadOutcome read_whole_file(const std::string& path, size_t limit) {
  ReadOutcome r;
  // O_NONBLOCK: opening a FIFO with no writer must not wait for one.
  const sys::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    r.error = errno;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.error = kNotRegularFile;
    return r;
  }
  if (st.st_size > 0 && static_cast<uintmax_t>(st.st_size) > limit) {
    r.error = EFBIG;
    return r;
  }
  r.bytes.reserve(static_cast<size_t>(st.st_size));
  r.error = read_bounded(fd.get(), limit, r.bytes);
  if (r.error != 0) r.bytes.clear();
  return r;
}

std::string file_error_text(const std::string& path, int error) {
  if (error == kNotRegularFile) {
    return path + ": non è un file normale (è un collegamento a un dispositivo, una cartella o "
                  "altro), non lo leggo e non lo sostituisco.";
  }
  if (error == kNoLedger) {
    return path + ": va riscritto sul posto (ha altri collegamenti fisici o un altro proprietario), ma al "
                  "posto del registro " + std::string(RunTemporaries::kLedgerName) +
           " della cartella c'è un file o un collegamento che non è dell'installer: spostalo o rinominalo, "
           "poi riprova.";
  }
  return path + ": " + system_error_text(error);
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

// True for a temporary folder's name: a temporary's, then kFolderSuffix.
bool is_temporary_folder_of(std::string_view name, const std::vector<std::string>& tokens) {
  constexpr std::string_view suffix = RunTemporaries::kFolderSuffix;
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return false;
  return is_temporary_of(name.substr(0, name.size() - suffix.size()), tokens);
}

// Removes, in the open directory `dfd` and every directory below it (links
// never followed), the regular files that is_temporary_of() accepts, and the
// folders that is_temporary_folder_of() accepts with all they hold. Takes
// ownership of dfd.
void remove_temporaries_below(int dfd, const std::vector<std::string>& tokens,
                              const std::vector<std::string>& keep) {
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
    if (S_ISREG(st.st_mode) && is_temporary_of(name, tokens) &&
        std::find(keep.begin(), keep.end(), name) == keep.end()) {
      ::unlinkat(::dirfd(d.get()), e->d_name, 0);
    } else if (S_ISDIR(st.st_mode) && is_temporary_folder_of(name, tokens)) {
      remove_tree(::dirfd(d.get()), e->d_name);
    } else if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) remove_temporaries_below(sub, tokens, keep);
    }
  }
}

}  // namespace

namespace {

// ---- The ledger's rewrite lines ----------------------------------------
//
// "riscrittura <new copy> <old copy> <device> <inode> <new size> <old size>
// <target in hex>": the copies are bare names beside the target; the target
// is hex so that any byte of a path (a space, a line feed) fits on the line.

constexpr std::string_view kRewriteWord = "riscrittura";

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::optional<unsigned long long> to_number(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  unsigned long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

std::string rewrite_line(const RunTemporaries::Rewrite& r) {
  const auto base = [](const std::string& p) {
    const auto at = p.find_last_of('/');
    return at == std::string::npos ? p : p.substr(at + 1);
  };
  return std::string(kRewriteWord) + " " + base(r.new_copy) + " " + base(r.old_copy) + " " +
         std::to_string(static_cast<unsigned long long>(r.dev)) + " " +
         std::to_string(static_cast<unsigned long long>(r.ino)) + " " + std::to_string(r.new_size) +
         " " + std::to_string(r.old_size) + " " + to_hex(r.target) + "\n";
}

// A line cut short by a kill has no line feed and is never parsed: its
// rewrite had not begun, since the file is touched only once the whole line
// is written.
std::optional<RunTemporaries::Rewrite> parse_rewrite(std::string_view line) {
  std::vector<std::string_view> f;
  size_t at = 0;
  while (at <= line.size()) {
    const size_t sp = line.find(' ', at);
    f.push_back(line.substr(at, sp == std::string_view::npos ? std::string_view::npos : sp - at));
    if (sp == std::string_view::npos) break;
    at = sp + 1;
  }
  if (f.size() != 8 || f[0] != kRewriteWord) return std::nullopt;
  const auto dev = to_number(f[3]), ino = to_number(f[4]), nsize = to_number(f[5]),
             osize = to_number(f[6]);
  auto target = from_hex(f[7]);
  if (!dev || !ino || !nsize || !osize || !target || target->empty() || (*target)[0] != '/') {
    return std::nullopt;
  }
  for (std::string_view name : {f[1], f[2]}) {
    if (name.substr(0, RunTemporaries::kPrefix.size()) != RunTemporaries::kPrefix ||
        name.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
  }
  RunTemporaries::Rewrite r;
  r.target = *target;
  const std::string dir = dir_of(r.target);
  r.new_copy = join_path(dir, f[1]);
  r.old_copy = join_path(dir, f[2]);
  r.dev = static_cast<dev_t>(*dev);
  r.ino = static_cast<ino_t>(*ino);
  r.new_size = static_cast<size_t>(*nsize);
  r.old_size = static_cast<size_t>(*osize);
  return r;
}

// The path with its links resolved, or empty when it cannot be.
std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : std::string();
}

// Whether the file `target` lies inside the folder whose resolved path is
// `real_folder`, its own folder's links resolved (the file itself is never
// followed).
bool lies_inside(const std::string& target, const std::string& real_folder) {
  const std::string dir = real_path(dir_of(target));
  return !real_folder.empty() && !dir.empty() && path_starts_with(dir, real_folder);
}

// What an overwrite of `old` by `neu` (or back), cut short anywhere, can
// leave: every byte one of the two texts' at its place, and a length between
// theirs. A file the user changed since fails this.
bool is_partial_rewrite(std::string_view file, std::string_view old, std::string_view neu) {
  if (file.size() < std::min(old.size(), neu.size()) || file.size() > std::max(old.size(), neu.size())) {
    return false;
  }
  for (size_t i = 0; i < file.size(); ++i) {
    const bool from_old = i < old.size() && file[i] == old[i];
    const bool from_new = i < neu.size() && file[i] == neu[i];
    if (!from_old && !from_new) return false;
  }
  return true;
}

// Overwrites the open file `fd` from its start with `content`, cuts it to
// that length and syncs it. 0 or errno.
int overwrite(int fd, std::string_view content) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  if (int err = sys::write_all(fd, content.data(), content.size())) return err;
  if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Makes a rename or a removal in `dir` durable; a failure here loses nothing.
void sync_dir(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Finishes a rewrite that a killed run recorded: the file gets the new text
// whole. 0 once nothing is left to do, or the errno that keeps it undone.
// The copies are removed first the new one, so a rewrite whose new copy is
// gone is one that was settled (finished, or undone after an error).
int finish_rewrite(const RunTemporaries::Rewrite& r) {
  const ReadOutcome neu = read_whole_file(r.new_copy, r.new_size);
  if (neu.error == ENOENT) {
    ::unlink(r.old_copy.c_str());
    return 0;
  }
  const ReadOutcome old = read_whole_file(r.old_copy, r.old_size);
  for (int err : {neu.error, old.error}) {
    // Missing, of another size or kind: not the copies this line wrote.
    if (err != 0 && err != ENOENT && err != EFBIG && err != kNotRegularFile) return err;
  }
  const bool copies_whole = neu.error == 0 && old.error == 0 && neu.bytes.size() == r.new_size &&
                            old.bytes.size() == r.old_size;

  const sys::Fd fd(::open(r.target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  const bool same = fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == r.dev &&
                    st.st_ino == r.ino;
  if (!fd && errno != ENOENT && errno != ELOOP) return errno;
  if (same && copies_whole) {
    std::string now;
    if (int err = read_bounded(fd.get(), std::max(r.new_size, r.old_size), now)) {
      if (err != EFBIG) return err;
    } else if (now != neu.bytes && is_partial_rewrite(now, old.bytes, neu.bytes)) {
      if (int err = overwrite(fd.get(), neu.bytes)) return err;
    }
  }
  // Finished now, or the file is gone, was replaced or was changed by the
  // user since: it is theirs as it stands.
  ::unlink(r.new_copy.c_str());
  ::unlink(r.old_copy.c_str());
  sync_dir(dir_of(r.target));
  return 0;
}

}  // namespace

RunTemporaries::RunTemporaries(std::string folder) : folder_(std::move(folder)), token_(new_token()) {}

Result<std::unique_ptr<RunTemporaries>> RunTemporaries::begin(const std::string& folder, int wait_ms) {
  std::unique_ptr<RunTemporaries> run(new RunTemporaries(folder));
  run->lock_ = sys::Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!run->lock_) return fail(file_error_text(folder, errno));
  // The lock is on the folder itself: nothing to create, nothing to remove,
  // and it ends with the process that holds it.
  constexpr int kStepMs = 25;
  for (int waited = 0;;) {
    if (::flock(run->lock_.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;  // no locks on this file system
    if (waited >= wait_ms) {
      return fail("Un'altra preparazione sta già scrivendo nella cartella " + folder +
                  ": aspetta che finisca, poi riprova.");
    }
    ::usleep(kStepMs * 1000);
    waited += kStepMs;
  }
  run->start();
  auto finished = run->finish_interrupted();
  if (!finished.ok()) return fail(finished.error());
  return run;
}

void RunTemporaries::start() {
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
    const std::string real_folder = real_path(folder_);
    std::string_view rest = text.bytes;
    if (!rest.empty() && rest.substr(0, kLedgerHeader.size()) != kLedgerHeader) return;
    rest.remove_prefix(std::min(rest.size(), kLedgerHeader.size()));
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      if (nl == std::string_view::npos) break;  // cut short by a kill
      const std::string_view line = rest.substr(0, nl);
      if (is_token(line)) earlier_.emplace_back(line);
      // A rewrite is only ever recorded for a file inside the folder: a
      // line naming one elsewhere (a forged or copied ledger) is not acted
      // on, and goes with the ledger when this run ends.
      if (auto r = parse_rewrite(line); r && lies_inside(r->target, real_folder)) rewrites_.push_back(std::move(*r));
      rest.remove_prefix(nl + 1);
    }
    if (text.bytes.empty()) record = kLedgerHeader;
    // A line cut short is ended, so that this run's token stands alone.
    if (!text.bytes.empty() && text.bytes.back() != '\n') record = "\n";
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
}

Result<Nothing> RunTemporaries::finish_interrupted() {
  // Rewrites first: their copies are named like temporaries, and are the
  // only whole texts until the rewrite is finished.
  std::string failure;
  for (const Rewrite& r : rewrites_) {
    if (int err = finish_rewrite(r)) {
      keep_ledger_ = true;
      for (const std::string* copy : {&r.new_copy, &r.old_copy}) {
        pending_.push_back(copy->substr(copy->find_last_of('/') + 1));
      }
      if (failure.empty()) {
        failure = "Non riesco a completare la riscrittura interrotta di " +
                  file_error_text(r.target, err) + " Il testo nuovo intero è in " + r.new_copy + ".";
      }
    }
  }
  if (!earlier_.empty()) {
    const int dfd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) remove_temporaries_below(dfd, earlier_, pending_);
  }
  if (!failure.empty()) return fail(failure);
  return Nothing{};
}

RunTemporaries::~RunTemporaries() {
  // Every token the ledger holds is done with: this run's temporaries are
  // all gone, and the earlier runs' were removed at its start. The lock is
  // held until after, so no other run reads a ledger half dropped.
  if (recorded_ && !keep_ledger_) ::unlink(join_path(folder_, kLedgerName).c_str());
}

std::string RunTemporaries::next_name() {
  return std::string(kPrefix) + token_ + "-" + std::to_string(count_++);
}

std::string RunTemporaries::next_folder_name() { return next_name() + std::string(kFolderSuffix); }

int RunTemporaries::record_rewrite(const Rewrite& rewrite) {
  if (!recorded_) return kNoLedger;  // no ledger of ours to record it in
  const std::string line = rewrite_line(rewrite);
  const sys::Fd fd(::open(join_path(folder_, kLedgerName).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  if (int err = sys::write_all(fd.get(), line.data(), line.size())) return err;
  if (::fsync(fd.get()) != 0) return errno;
  return 0;
}

void remove_tree(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    Dir d(::fdopendir(fd));
    if (!d) ::close(fd);
    while (d) {
      const dirent* e = ::readdir(d.get());
      if (e == nullptr) break;
      const std::string_view entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      // A folder is refused by a plain unlink (EISDIR on Linux, EPERM on
      // macOS); anything else, a link included, goes itself.
      if (::unlinkat(::dirfd(d.get()), e->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM)) {
        remove_tree(::dirfd(d.get()), e->d_name);
      }
    }
  }
  ::unlinkat(dir, name, AT_REMOVEDIR);
}

int rename_no_replace(const std::string& tmp, const std::string& dst) {
  return sys::rename_no_replace(tmp.c_str(), dst.c_str());
}

int replace_file(const std::string& path, std::string_view content, std::optional<mode_t> mode,
                 RunTemporaries& run) {
  struct stat old {};
  const bool exists = ::lstat(path.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return kNotRegularFile;
  const bool old_file = exists && S_ISREG(old.st_mode);
  // The open for writing is the check a plain write would make: it fails
  // for a file this user may not write (root excepted, as for any write),
  // on a read-only volume or for an immutable file, and then nothing is
  // written at all. The descriptor serves the in-place rewrite below.
  sys::Fd target;
  if (old_file) {
    target = sys::Fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!target) return errno;
    if (::fstat(target.get(), &old) != 0) return errno;
    if (!S_ISREG(old.st_mode)) return kNotRegularFile;
    mode = old.st_mode & 07777;
  }

  const std::string dir = dir_of(path);
  const std::string tmp = join_path(dir, run.next_name());
  sys::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return errno;
  int err = 0;
  // Owner and group first: a change of owner clears the set-id bits that
  // the mode then puts back. A refusal (not root, another owner) leaves
  // this process's own, and the file is then rewritten in place instead.
  bool in_place = old_file && old.st_nlink > 1;
  if (old_file && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    (void)::fchown(fd.get(), old.st_uid, old.st_gid);
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0 || made.st_uid != old.st_uid || made.st_gid != old.st_gid) {
      in_place = true;
    }
  }
  if (mode && ::fchmod(fd.get(), *mode) != 0) err = errno;
  if (err == 0) err = sys::write_all(fd.get(), content.data(), content.size());
  // The new file carries the old one's extended attributes (a Mac's Finder
  // tags and comments); where one cannot be carried, the file is rewritten
  // in place instead, which keeps them all.
  if (err == 0 && old_file && !in_place && sys::copy_attributes(target.get(), fd.get()) != 0) in_place = true;
  // Synced before the rename: otherwise a power cut just after it can leave
  // the name on a file whose bytes never reached the disk (an empty map),
  // on file systems that do not order the data before the rename. Only a
  // real power cut shows this, so no test here can.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (::close(fd.release()) != 0 && err == 0) err = errno;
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

  // The file itself is rewritten: a rename would give this name a new file
  // (another owner, or the other names left on the old text). The overwrite
  // is not atomic, so it is journaled: the new text is whole and synced in
  // `tmp` (a full disk shows there, before the file is touched), the old
  // one is saved beside it, and the ledger names both before the first byte
  // of the file changes.
  RunTemporaries::Rewrite rewrite;
  rewrite.target = path;
  rewrite.new_copy = tmp;
  rewrite.old_copy = join_path(dir, run.next_name());
  rewrite.dev = old.st_dev;
  rewrite.ino = old.st_ino;
  rewrite.new_size = content.size();
  const ReadOutcome before = read_whole_file(path, std::numeric_limits<size_t>::max());
  err = before.error;
  if (err == 0) {
    rewrite.old_size = before.bytes.size();
    const sys::Fd saved(::open(rewrite.old_copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!saved) {
      err = errno;
    } else {
      err = sys::write_all(saved.get(), before.bytes.data(), before.bytes.size());
      if (err == 0 && ::fsync(saved.get()) != 0) err = errno;
    }
    if (err != 0) ::unlink(rewrite.old_copy.c_str());
  }
  if (err == 0) {
    sync_dir(dir);
    err = run.record_rewrite(rewrite);
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    ::unlink(rewrite.old_copy.c_str());
    return err;
  }
  err = overwrite(target.get(), content);
  if (err != 0 && overwrite(target.get(), before.bytes) != 0) {
    run.keep_unfinished();  // neither text is whole in the file: the next run finishes it
    return err;
  }
  // Settled: the new copy goes first (see finish_rewrite).
  ::unlink(tmp.c_str());
  ::unlink(rewrite.old_copy.c_str());
  return err;
}

}  // namespace fq
