#include "folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "journal.h"
#include "kit.h"
#include "process.h"
#include "settings.h"
#include "start_files.h"
#include "switches.h"
#include "sys/sys.h"
#include "text.h"

namespace fq {

namespace {

constexpr const char* kSystemFolders[] = {"/System", "/Library", "/usr",    "/bin",
                                          "/sbin",   "/etc",     "/private", "/Applications"};

constexpr std::string_view kIdentityHeading = "## Chi sono";
constexpr size_t kMaxNameBytes = 80;

}  // namespace

namespace {

// Letter case folded the way a case-insensitive Mac volume compares names,
// as far as it can matter to the rules: ASCII letters, plus the two letters
// outside ASCII that fold to ASCII ones (KELVIN SIGN to k, LONG S to s), so
// that no spelling of a refused folder slips through. The home directory is
// an account name, which macOS keeps to ASCII.
std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out += 'k';
      i += 2;
    } else if (text.substr(i, 2) == "\xC5\xBF") {  // U+017F LATIN SMALL LETTER LONG S
      out += 's';
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace {

// A Unicode control character (general category Cc: C0, DEL, C1) in UTF-8.
// Typed into Terminal inside a command line, one of them can act as a key
// (Ctrl-U erases the line typed so far) instead of staying in the name.
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;  // U+0080 to U+009F
    }
  }
  return false;
}

// `spare_home`: a system folder that the path lies in is not refused when
// the path lies under the home directory too (a home reached through
// /private on a Mac, as a temporary one is), where the home's own rules
// decide.
Result<std::string> apply_rules(const std::string& path, const std::string& home, bool dry,
                                bool ignore_case, bool spare_home) {
  if (path.empty() || path[0] != '/') return fail("La cartella deve essere un percorso completo.");
  if (has_control_character(path)) {
    return fail("Il percorso contiene caratteri di controllo: scegli una cartella con un nome normale.");
  }
  const auto parts = path_components(path);
  for (auto p : parts) {
    if (p == "..") return fail("Percorso non valido.");
  }
  // What the comparisons see; the messages and the answer keep the text.
  const std::string seen = ignore_case ? fold_case(path) : path;
  const std::string seen_home = ignore_case ? fold_case(home) : home;
  if (parts.size() < 3 || path_equals(seen, seen_home)) {
    return fail("Scegli una cartella dentro la tua home, non la home stessa.");
  }
  const bool under_home = path_starts_with(seen, seen_home);
  for (const char* system : kSystemFolders) {
    if (spare_home && under_home) break;
    if (path_starts_with(seen, ignore_case ? fold_case(system) : std::string(system))) {
      return fail("Non posso installare in " + std::string(system) + ".");
    }
  }
  if (path_starts_with(seen, seen_home + (ignore_case ? "/library" : "/Library")) ||
      path_starts_with(seen, seen_home + "/.claude")) {
    return fail("Scegli una cartella normale, per esempio dentro Documenti.");
  }
  if (dry && !under_home) return fail("A secco accetto solo cartelle sotto HOME.");
  return path;
}

}  // namespace

Result<std::string> folder_rules(const std::string& cartella, const std::string& home, bool dry,
                                 bool ignore_case) {
  return apply_rules(trim(cartella), home, dry, ignore_case, false);
}

Result<std::string> folder_rules(const std::string& cartella, const std::string& home, bool dry) {
  return folder_rules(cartella, home, dry, sys::names_ignore_case());
}

std::string resolved_path(const std::string& path) {
  std::string head = path;
  std::string tail;
  while (!head.empty()) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(head.c_str(), nullptr), &::free);
    if (real) return tail.empty() ? std::string(real.get()) : join_path(real.get(), tail);
    if (errno != ENOENT && errno != ENOTDIR) break;
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") break;
    const std::string last = head.substr(slash + 1);
    tail = tail.empty() ? last : join_path(last, tail);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  return path;
}

namespace {

// The folders that `path` passes through below `home`, deepest first: the
// path itself, then each parent down to (not including) the home. Just the
// path itself when it lies outside the home.
std::vector<std::string> folders_below(const std::string& path, const std::string& home, bool ignore_case) {
  const auto parts = path_components(path);
  const bool under_home = ignore_case ? path_starts_with(fold_case(path), fold_case(home))
                                      : path_starts_with(path, home);
  const size_t home_parts = path_components(home).size();
  const size_t last = under_home ? home_parts + 1 : parts.size();
  std::vector<std::string> out;
  for (size_t k = parts.size(); k >= last && k >= 2; --k) {
    std::string prefix;
    for (size_t i = 1; i < k; ++i) prefix += "/" + std::string(parts[i]);
    out.push_back(std::move(prefix));
  }
  return out;
}

// Another account could change what the installer writes in a folder that
// it owns or that anyone may write into (as under /Users/Shared or /tmp):
// rewrite the map, plant links or a kit client, at any moment. Folders that
// do not exist yet are made by this user, and pass.
Result<Nothing> own_folders(const std::string& path, const std::string& home, bool ignore_case) {
  for (const std::string& folder : folders_below(path, home, ignore_case)) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (st.st_uid != ::geteuid()) {
      return fail("La cartella " + folder + " appartiene a un altro utente di questo computer: non la uso, "
                  "perché potrebbe cambiarne i file in ogni momento. Scegli una cartella tua, per esempio "
                  "dentro Documenti.");
    }
    if ((st.st_mode & S_IWOTH) != 0) {
      return fail("La cartella " + folder + " è scrivibile da chiunque: non la uso, perché altri utenti "
                  "potrebbero cambiarne i file. Scegli una cartella tua, per esempio dentro Documenti.");
    }
  }
  return Nothing{};
}

}  // namespace

Result<std::string> folder_rules_resolved(const std::string& cartella, const std::string& home, bool dry) {
  const bool ignore_case = sys::names_ignore_case();
  auto typed = folder_rules(cartella, home, dry, ignore_case);
  if (!typed.ok()) return typed;
  const std::string real = resolved_path(typed.value());
  const std::string real_home = resolved_path(home);
  if (real != typed.value() || real_home != home) {
    auto seen = apply_rules(real, real_home, dry, ignore_case, true);
    if (!seen.ok()) return seen;
  }
  // Both ways: a parent that is a link is judged by the folder it leads to,
  // and the resolved path's own parents below the resolved home count too.
  auto own = own_folders(typed.value(), home, ignore_case);
  if (own.ok() && (real != typed.value() || real_home != home)) own = own_folders(real, real_home, ignore_case);
  if (!own.ok()) return fail(own.error());
  return typed;
}

Result<std::string> checked_folder(const Context& ctx, const std::string& cartella) {
  auto home = home_dir(ctx);
  if (!home.ok()) return fail(home.error());
  return folder_rules_resolved(cartella, home.value(), dry_run(ctx));
}

Result<std::optional<std::string>> scegli_cartella(const Context& ctx) {
  auto picked = ctx.pick_folder("Dove vive il tuo Fenduro");
  if (!picked) return std::optional<std::string>();
  if (!is_valid_utf8(*picked)) {
    return fail("Il nome della cartella scelta ha caratteri che non riesco a leggere: "
                "rinominala o scegline un'altra.");
  }
  return std::optional<std::string>(*picked);
}

namespace {

// mkdir -p: every missing component created with the default permissions;
// an existing directory (links followed) is fine. Returns 0 or errno, and
// in `failed` the component that could not be made.
int make_directories(const std::string& path, std::string& failed) {
  failed = path;
  if (is_directory(path)) return 0;
  std::string prefix;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') prefix = "/";
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j == i) break;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix.append(path, i, j - i);
    i = j;
    if (::mkdir(prefix.c_str(), 0777) != 0) {
      int err = errno;
      if (err == EEXIST && is_directory(prefix)) continue;
      failed = prefix;
      return err;
    }
  }
  return 0;
}

// What to tell of a folder that cannot be made: its path in the way is a
// file (or a link to one), or the system's reason.
std::string cannot_make_folder(const std::string& failed, int err) {
  if (err == EEXIST || err == ENOTDIR) {
    struct stat st {};
    if (::stat(failed.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return failed + " è un file, non una cartella: scegli un'altra cartella, oppure sposta o rinomina "
                      "il file, poi riprova.";
    }
  }
  return "Non riesco a creare la cartella: " + system_error_text(err);
}

struct CopyState {
  explicit CopyState(RunTemporaries& t) : temporaries(t) {}
  RunTemporaries& temporaries;  // names of the named temporaries
  long copied = 0;
  long present = 0;
  // (device, inode) of each source directory on the path being copied.
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  std::optional<mode_t> umask = sys::current_umask();
  bool fast_path = true;  // sys::copy_into_new, until refused once
  bool source_failed = false;  // the last copy failed on the starter's side
};

using sys::Fd;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens the starter file `name` of the open folder `src_dir` for copying,
// with its status. 0 or errno; EINVAL for anything but a regular file.
int open_source(int src_dir, const char* name, Fd& in, struct stat& st) {
  // O_NONBLOCK: a FIFO in the starter set must not hold the copy.
  in = Fd(::openat(src_dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return errno;
  if (::fstat(in.get(), &st) != 0) return errno;
  return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

// Copies the regular file `name` of the directory `src_dir` to the same name
// in `dst_dir` (also open as `dst_fd`), which it never replaces: contents and
// permission bits. Returns 0, EEXIST when the name turned out to be taken,
// or errno.
//
// A copy killed half-way must leave either no file of that name or the whole
// file, never a short file that a later run would count as already present.
// Where the system can create a file whole under a name that it never
// replaces (sys::copy_into_new), a killed copy leaves nothing at all.
// Elsewhere the bytes go to a named temporary beside the file
// (named by the run, see RunTemporaries; O_EXCL, links never followed),
// renamed into place without replacing anything; what a killed run leaves is
// removed by the next run. There is no fsync per file: against a killed process the naming
// step is enough, and a starter set of thousands of files must copy about as
// fast as `cp -Rn`. Paths are resolved relative to the open folders.
int copy_new_file(int src_dir, const char* name, int dst_fd, const std::string& dst_dir,
                  CopyState& state) {
  Fd in;
  struct stat st {};
  state.source_failed = true;
  if (int err = open_source(src_dir, name, in, st)) return err;
  state.source_failed = false;
  const mode_t mode = st.st_mode & 07777;
  if (state.fast_path) {
    const int err = sys::copy_into_new(in.get(), st.st_size, mode, dst_fd, name, state.umask);
    if (err != sys::kNoFastPath) return err;
    state.fast_path = false;  // not on this system or file system: named temporaries
  }
  // The run's names are its own; a taken one (a file of the user's with
  // exactly that name) is passed over for the next.
  std::string tmp;
  Fd out;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    tmp = join_path(dst_dir, state.temporaries.next_name());
    out = Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0200));
    if (!out && errno != EEXIST) break;
  }
  if (!out) return errno;
  int err = sys::copy_bytes(in.get(), out.get(), st.st_size);
  if (err == 0 && ::fchmod(out.get(), mode) != 0) err = errno;
  if (::close(out.release()) != 0 && err == 0) err = errno;
  if (err == 0) err = rename_no_replace(tmp, join_path(dst_dir, name));
  if (err != 0) ::unlink(tmp.c_str());  // ours: created above with O_EXCL
  return err;
}

// The same into a folder of this run's own that nobody sees yet (see
// copy_subfolder): the file is written at its name directly.
int copy_private_file(int src_dir, const char* name, int dst_fd, CopyState& state) {
  Fd in;
  struct stat st {};
  state.source_failed = true;
  if (int err = open_source(src_dir, name, in, st)) return err;
  state.source_failed = false;
  return sys::copy_into_private(in.get(), st.st_size, st.st_mode & 07777, dst_fd, name, state.umask);
}

std::string starter_folder_taken(const std::string& path) {
  return path + " è un file tuo, ma il set iniziale ha una cartella con questo nome: spostalo o "
                "rinominalo, poi riprova.";
}

Result<Nothing> copy_folder(int src_fd, const std::string& src, int dst_fd, const std::string& dst, bool top,
                            bool fresh, CopyState& n);

// Copies the starter folder open as `sub` (at `src`) to the entry `name` of
// the destination folder `dst_fd` (at `dst`).
//
// Where nothing of that name exists yet (the first run, the common case),
// the whole folder is built in a temporary folder of this run (named by
// RunTemporaries, so a killed run's is removed by the next one) and renamed
// into place without replacing anything: every file in it appears at once,
// whole, so each can be written at its name directly, with no step of its
// own to make it whole or nothing, and no entry needs looking for. That is
// what keeps a starter set of thousands of files at the speed of `cp -Rn`.
// Where the name is taken meanwhile, the temporary goes and the folder that
// is there now is filled file by file, as an existing one is: never entered
// through a link, nothing in it replaced.
Result<Nothing> copy_subfolder(int sub, const std::string& src, int dst_fd, const std::string& dst,
                               const char* name, bool fresh, CopyState& n, bool retried = false) {
  const std::string to = join_path(dst, name);
  if (fresh) {  // inside a temporary of this run: nothing is there
    if (::mkdirat(dst_fd, name, 0777) != 0) return fail(file_error_text(to, errno));
    const Fd into(::openat(dst_fd, name, kFolderFlags | O_NOFOLLOW));
    if (!into) return fail(file_error_text(to, errno));
    return copy_folder(sub, src, into.get(), to, false, true, n);
  }
  struct stat st {};
  if (::fstatat(dst_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {  // the user's link: already present, never written through
      ++n.present;
      return Nothing{};
    }
    if (!S_ISDIR(st.st_mode)) return fail(starter_folder_taken(to));
    // Never entered through a link, even one put in its place since the look.
    const Fd into(::openat(dst_fd, name, kFolderFlags | O_NOFOLLOW));
    if (!into && (errno == ELOOP || errno == ENOTDIR)) {
      ++n.present;
      return Nothing{};
    }
    if (!into) return fail(file_error_text(to, errno));
    return copy_folder(sub, src, into.get(), to, false, false, n);
  }
  if (errno != ENOENT) return fail(file_error_text(to, errno));

  const std::string tmp_name = n.temporaries.next_folder_name();
  if (::mkdirat(dst_fd, tmp_name.c_str(), 0777) != 0) return fail(file_error_text(to, errno));
  const long copied = n.copied, present = n.present;
  Result<Nothing> built = Nothing{};
  {
    const Fd into(::openat(dst_fd, tmp_name.c_str(), kFolderFlags | O_NOFOLLOW));
    built = into ? copy_folder(sub, src, into.get(), to, false, true, n) : fail(file_error_text(to, errno));
  }
  const int err = built.ok() ? rename_no_replace(join_path(dst, tmp_name), to) : 0;
  if (built.ok() && err == 0) return Nothing{};
  remove_tree(dst_fd, tmp_name.c_str());
  if (!built.ok()) return built;
  n.copied = copied;
  n.present = present;
  if (err != EEXIST || retried) return fail(file_error_text(to, err));
  return copy_subfolder(sub, src, dst_fd, dst, name, false, n, true);
}

// Copies the entries of the starter folder open as `src_fd` (at `src`) into
// the destination folder open as `dst_fd` (at `dst`, the name messages
// give); `fresh`: the destination is a temporary folder of this run (see
// copy_subfolder).
Result<Nothing> copy_folder(int src_fd, const std::string& src, int dst_fd, const std::string& dst, bool top,
                            bool fresh, CopyState& n) {
  struct stat self {};
  if (::fstat(src_fd, &self) != 0) return fail(src + ": " + system_error_text(errno));
  const int list_fd = ::fcntl(src_fd, F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) return fail(src + ": " + system_error_text(errno));
  const Dir dir(::fdopendir(list_fd));
  if (!dir) {
    const int err = errno;
    ::close(list_fd);
    return fail(src + ": " + system_error_text(err));
  }
  // The listing shares its offset with `src_fd`: a folder listed once
  // already (a retry) starts again from its beginning.
  ::rewinddir(dir.get());
  n.ancestors.emplace_back(self.st_dev, self.st_ino);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) break;  // end, or an entry that cannot be read
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.rfind(".DS_Store", 0) == 0) continue;
    if (top && name == "kit.mjs") continue;
    // Plain files and folders need no status here; links and unknown types
    // are followed.
    bool folder = e->d_type == DT_DIR;
    if (e->d_type != DT_REG && e->d_type != DT_DIR) {
      struct stat from_st {};
      if (::fstatat(src_fd, e->d_name, &from_st, 0) == 0) {
        folder = S_ISDIR(from_st.st_mode);
      } else if (errno == ENOENT || errno == ELOOP) {
        // A link of the starter set that leads nowhere (dangling, or round
        // in a circle) is skipped, as a loop through folders is below.
        struct stat link {};
        if (::fstatat(src_fd, e->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) continue;
      }
    }
    if (folder) {
      const Fd sub(::openat(src_fd, e->d_name, kFolderFlags));  // a link of the starter set is followed
      struct stat sub_st {};
      if (!sub || ::fstat(sub.get(), &sub_st) != 0) {
        return fail(join_path(src, name) + ": " + system_error_text(errno));
      }
      // A link back to a directory already on the path being copied (say
      // `giro -> .`) would repeat the tree inside itself level after level,
      // creating folders in the user's home folder until the system refuses
      // the path (ELOOP). Such a link is skipped, and no folder is made for
      // it: everything it leads to is copied once already along the path, so
      // skipping loses nothing, while refusing would stop the whole
      // preparation over a flaw of the starter set.
      if (std::find(n.ancestors.begin(), n.ancestors.end(), std::make_pair(sub_st.st_dev, sub_st.st_ino)) !=
          n.ancestors.end()) {
        continue;
      }
      auto done = copy_subfolder(sub.get(), join_path(src, name), dst_fd, dst, e->d_name, fresh, n);
      if (!done.ok()) return done;
      continue;
    }
    int err = 0;
    if (fresh) {
      err = copy_private_file(src_fd, e->d_name, dst_fd, n);
    } else {
      struct stat st {};
      if (::fstatat(dst_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {  // a dangling link included
        ++n.present;
        continue;
      }
      err = copy_new_file(src_fd, e->d_name, dst_fd, dst, n);
    }
    if (err == EEXIST) {  // appeared while copying: left alone
      ++n.present;
      continue;
    }
    if (err != 0) {
      // Named after the side that failed: an unreadable starter file is the
      // starter's, not the user's folder's.
      return fail(join_path(n.source_failed ? src : dst, name) + ": " + system_error_text(err));
    }
    ++n.copied;
  }
  n.ancestors.pop_back();
  return Nothing{};
}

// The starter set at `src` copied into the home folder `dst`, at top level.
// Both are the paths the user and the resources give, followed wherever
// their links lead; below them, nothing is.
Result<Nothing> copy_starter(const std::string& src, const std::string& dst, CopyState& n) {
  const Fd src_fd(::open(src.c_str(), kFolderFlags));
  if (!src_fd) return fail(src + ": " + system_error_text(errno));
  const Fd dst_fd(::open(dst.c_str(), kFolderFlags));
  if (!dst_fd) return fail(dst + ": " + system_error_text(errno));
  return copy_folder(src_fd.get(), src, dst_fd.get(), dst, true, false, n);
}

// Where CLAUDE.md is a link, the file it points to is the one rewritten.
std::string resolved(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

// The name the folder's installation record holds, from the run before.
std::optional<std::string> recorded_name(const std::string& folder) {
  const auto bytes = read_whole_file(join_path(folder, ".kit/installer.json"), 64 * 1024);
  if (bytes.error != 0) return std::nullopt;
  const auto json = nlohmann::json::parse(bytes.bytes, nullptr, false);
  if (!json.is_object() || !json.contains("nome") || !json.at("nome").is_string()) return std::nullopt;
  return json.at("nome").get<std::string>();
}

constexpr std::string_view kIdentityStart = "## Chi sono\nMi chiamo ";
constexpr std::string_view kIdentityEnd = ". Il Fenduro risponde e firma a nome mio. Niente esce senza il mio ok.";

// The identity section of the map `map` (at `map_file`, where a link of it
// leads): written at the top when the map has none; when the installer's
// own line stands under the heading exactly as it wrote it, its name is
// brought up to date; a section the user wrote or changed is theirs, and is
// left as it is. Report lines go to `lines`.
Result<Nothing> write_identity(const std::string& folder, const std::string& map, const std::string& map_file,
                               const std::string& name, RunTemporaries& temporaries,
                               std::vector<std::string>& lines) {
  const auto old = read_whole_file(map_file);
  if (old.error == kNotRegularFile) return fail(file_error_text(map, kNotRegularFile));
  if (old.error != 0 || !is_valid_utf8(old.bytes)) return Nothing{};
  const std::string& text = old.bytes;
  std::string updated;
  std::string line;
  const size_t heading = text.find(kIdentityHeading);
  if (heading == std::string::npos) {
    updated = std::string(kIdentityStart) + name + std::string(kIdentityEnd) + "\n\n" + text;
    line = "Mappa personalizzata con il tuo nome.";
  } else {
    std::optional<std::string> written;  // the name on the installer's own line
    const size_t name_at = heading + kIdentityStart.size();
    if ((heading == 0 || text[heading - 1] == '\n') && text.compare(heading, kIdentityStart.size(), kIdentityStart) == 0) {
      const size_t end = std::min(text.find('\n', name_at), text.size());
      const std::string_view rest(text.data() + name_at, end - name_at);
      if (rest.size() > kIdentityEnd.size() && rest.substr(rest.size() - kIdentityEnd.size()) == kIdentityEnd) {
        written = std::string(rest.substr(0, rest.size() - kIdentityEnd.size()));
      }
    }
    if (!written) {
      // Said only when the name may have changed since the section was written.
      if (recorded_name(folder) != name) {
        lines.push_back("La sezione \"## Chi sono\" di CLAUDE.md è stata cambiata a mano: la lascio com'è. "
                        "Se vuoi, scrivi tu lì il nome " + name + ".");
      }
      return Nothing{};
    }
    if (*written == name) return Nothing{};
    updated = text.substr(0, name_at) + name + text.substr(name_at + written->size());
    line = "Mappa aggiornata con il nuovo nome.";
  }
  if (int err = replace_file(map_file, updated, std::nullopt, temporaries)) {
    return fail(file_error_text(map_file, err));
  }
  lines.push_back(line);
  return Nothing{};
}

std::string installer_record(const Context& ctx, bool dry, const std::string& nome,
                             const std::string& telegram) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["a_secco"] = dry;
  record["installato_il"] = local_timestamp(ctx);
  record["nome"] = nome;
  record["telegram"] = telegram;
  record["versione_installer"] = settings::kVersion;
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Result<std::string> checked_name(const std::string& nome) {
  std::string name = trim(nome);
  if (name.empty()) return fail("Nome mancante.");
  if (name.size() > kMaxNameBytes) {
    return fail("Il nome è troppo lungo: al massimo 80 caratteri (le lettere accentate e quelle di "
                "altri alfabeti ne contano 2 o più).");
  }
  return name;
}

Result<std::vector<std::string>> prepara_cartella(const Context& ctx, const std::string& cartella,
                                                  const std::string& nome,
                                                  const std::string& telegram) {
  auto home = home_dir(ctx);
  if (!home.ok()) return fail(home.error());
  const bool dry = dry_run(ctx);
  auto checked = folder_rules_resolved(cartella, home.value(), dry);
  if (!checked.ok()) return fail(checked.error());
  const std::string folder = checked.value();

  auto named = checked_name(nome);
  if (!named.ok()) return fail(named.error());
  const std::string name = named.value();

  std::vector<std::string> lines;
  std::string failed;
  if (int err = make_directories(folder, failed)) return fail(cannot_make_folder(failed, err));
  lines.push_back("Cartella pronta: " + folder);

  std::string starter;
  if (auto over = dry_run_override(ctx, "QRN_STARTER_DIR")) {
    starter = *over;
  } else {
    auto res = ctx.resource_dir();
    if (!res.ok()) return fail(res.error());
    starter = join_path(res.value(), "resources/starter");
  }
  // This run's hold on the folder; what killed runs left anywhere in it is
  // finished or removed first, and this run's own temporaries are named.
  auto run = RunTemporaries::begin(folder);
  if (!run.ok()) return fail(run.error());
  RunTemporaries& temporaries = *run.value();
  CopyState counts(temporaries);
  auto copied = copy_starter(starter, folder, counts);
  if (!copied.ok()) return fail(copied.error());
  std::string starter_line = "Starter: " + std::to_string(counts.copied) + " file copiati";
  if (counts.present > 0) {
    starter_line += ", " + std::to_string(counts.present) + " già presenti lasciati com'erano";
  }
  lines.push_back(starter_line);

  // Identity section at the top of the map. A map that is a link to a file
  // inside the folder is rewritten at that file; one that leads out of the
  // folder (as an unpacked template can hold, ../../.gitconfig) is not the
  // folder's to write, and is left alone. A map of another kind (a device,
  // a FIFO, a folder) is neither read nor replaced.
  const std::string map = join_path(folder, "CLAUDE.md");
  const std::string map_file = resolved(map);
  if (map_file != map && !path_starts_with(map_file, resolved_path(folder))) {
    lines.push_back("CLAUDE.md è un collegamento a un file fuori dalla cartella (" + map_file +
                    "): non lo modifico. Se vuoi che il Fenduro sappia il tuo nome, metti al suo posto una "
                    "copia del file e rifai l'installazione.");
  } else if (auto done = write_identity(folder, map, map_file, name, temporaries, lines); !done.ok()) {
    return fail(done.error());
  }

  // The kit client: placed when missing, replaced unless it is the official one.
  const std::string client = join_path(folder, "kit.mjs");
  struct stat cst {};
  const bool client_exists = ::lstat(client.c_str(), &cst) == 0;
  if (client_exists && ::stat(client.c_str(), &cst) == 0 && !S_ISREG(cst.st_mode)) {
    return fail(file_error_text(client, kNotRegularFile));
  }
  // Kept only when it is the official client, byte for byte (in dry-run
  // mode too, where QRN_KIT_CLIENT may name it).
  const bool place = !client_exists || !is_official_client(ctx, client);
  const auto client_error = [](const std::string& path, int err) {
    return err == kNotRegularFile ? file_error_text(path, err) : "client kit.mjs: " + system_error_text(err);
  };
  if (place) {
    auto source = locate_kit_client(ctx);
    if (!source.ok()) return fail(source.error());
    auto bytes = read_whole_file(source.value());
    if (bytes.error != 0) return fail(client_error(source.value(), bytes.error));
    // A new client gets the shipped one's permission bits; a replaced one
    // keeps the user's.
    struct stat sst {};
    std::optional<mode_t> mode;
    if (::stat(source.value().c_str(), &sst) == 0) mode = sst.st_mode & 07777;
    if (int err = replace_file(client, bytes.bytes, mode, temporaries)) return fail(client_error(client, err));
    lines.push_back(client_exists ? "Client del Kit QUARN sostituito con quello ufficiale."
                                  : "Client del Kit QUARN copiato.");
  }

  if (auto placed = place_folder_launchers(ctx, folder, temporaries, lines); !placed.ok()) return fail(placed.error());

  // .kit is never entered through a link, which would put the record
  // (and replace whatever has its name) outside the home folder.
  const std::string kit_dir = join_path(folder, ".kit");
  struct stat kst {};
  if (::lstat(kit_dir.c_str(), &kst) == 0 && S_ISLNK(kst.st_mode)) {
    return fail(kit_dir + " è un collegamento a un'altra posizione: non ci scrivo. Toglilo o "
                          "rinominalo, poi riprova.");
  }
  if (int err = make_directories(kit_dir, failed)) {
    return fail(err == EEXIST ? cannot_make_folder(failed, err) : file_error_text(kit_dir, err));
  }
  const std::string record_path = join_path(kit_dir, "installer.json");
  if (int err = replace_file(record_path, installer_record(ctx, dry, name, telegram), std::nullopt,
                             temporaries)) {
    return fail(file_error_text(record_path, err));
  }
  lines.push_back("Impostazioni salvate.");
  if (dry) lines.push_back("A SECCO: nessun servizio automatico registrato, nessun accesso.");
  return lines;
}

const char* folder_content_name(FolderContent content) {
  switch (content) {
    case FolderContent::fresh: return "nuova";
    case FolderContent::empty: return "vuota";
    case FolderContent::prepared: return "fenduro";
    case FolderContent::other: return "altro";
  }
  return "altro";
}

namespace {

// The sentence for a folder path that no preparation could use, naming the
// entry in the way.
std::string unusable_folder_text(const std::string& path, int err) {
  if (err == EACCES || err == EPERM) {
    return "Non ho il permesso di guardare in " + path + ": scegli una cartella tua, per esempio dentro Documenti.";
  }
  if (err == ENOTDIR) return path + " è un file, non una cartella: scegli un altro nome o un'altra posizione.";
  if (err == ELOOP) return path + " è un collegamento che non porta a nessuna cartella: scegli un altro nome.";
  return "Non riesco a guardare in " + path + ": " + system_error_text(err);
}

// The first component of `path` that exists and is not a folder, when a
// lookup below it failed with ENOTDIR.
std::string entry_in_the_way(const std::string& path) {
  std::string head = path;
  while (head.size() > 1) {
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) break;
    head = slash == 0 ? "/" : head.substr(0, slash);
    struct stat st {};
    if (::stat(head.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? path : head;
  }
  return path;
}

}  // namespace

Result<FolderContent> controlla_cartella(const Context& ctx, const std::string& cartella) {
  auto checked = checked_folder(ctx, cartella);
  if (!checked.ok()) return fail(checked.error());
  const std::string& folder = checked.value();

  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const int err = errno;
    struct stat link {};
    if (err == ENOENT && ::lstat(folder.c_str(), &link) == 0) return fail(unusable_folder_text(folder, ELOOP));
    if (err == ENOENT) return FolderContent::fresh;
    if (err == ENOTDIR) return fail(unusable_folder_text(entry_in_the_way(folder), ENOTDIR));
    return fail(unusable_folder_text(folder, err));
  }
  if (!S_ISDIR(st.st_mode)) return fail(unusable_folder_text(folder, ENOTDIR));

  // Opened without blocking: the folder may have become a FIFO meanwhile.
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(unusable_folder_text(folder, errno == ENOTDIR ? ENOTDIR : errno));
  struct stat kit {};
  struct stat record {};
  // A .kit that is a link is not the installer's: prepara_cartella refuses it.
  if (::fstatat(fd.get(), ".kit", &kit, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(kit.st_mode) &&
      ::fstatat(fd.get(), ".kit/installer.json", &record, 0) == 0 && S_ISREG(record.st_mode)) {
    return FolderContent::prepared;
  }
  const int list_fd = ::dup(fd.get());
  if (list_fd < 0) return fail(unusable_folder_text(folder, errno));
  const Dir dir(::fdopendir(list_fd));
  if (!dir) {
    const int err = errno;
    ::close(list_fd);
    return fail(unusable_folder_text(folder, err));
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return fail(unusable_folder_text(folder, errno));
      return FolderContent::empty;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".DS_Store") continue;
    return FolderContent::other;
  }
}

}  // namespace fq
