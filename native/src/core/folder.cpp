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
#include "switches.h"
#include "sys/sys.h"
#include "text.h"

namespace fq {

namespace {

constexpr const char* kSystemFolders[] = {"/System", "/Library", "/usr",    "/bin",
                                          "/sbin",   "/etc",     "/private", "/Applications"};

constexpr std::string_view kIdentityHeading = "## Chi sono";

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

Result<std::string> folder_rules(const std::string& cartella, const std::string& home, bool dry,
                                 bool ignore_case) {
  const std::string path = trim(cartella);
  if (path.empty() || path[0] != '/') return fail("La cartella deve essere un percorso completo.");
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
  for (const char* system : kSystemFolders) {
    if (path_starts_with(seen, ignore_case ? fold_case(system) : std::string(system))) {
      return fail("Non posso installare in " + std::string(system) + ".");
    }
  }
  if (path_starts_with(seen, seen_home + (ignore_case ? "/library" : "/Library")) ||
      path_starts_with(seen, seen_home + "/.claude")) {
    return fail("Scegli una cartella normale, per esempio dentro Documenti.");
  }
  if (dry && !path_starts_with(seen, seen_home)) return fail("A secco accetto solo cartelle sotto HOME.");
  return path;
}

Result<std::string> folder_rules(const std::string& cartella, const std::string& home, bool dry) {
  return folder_rules(cartella, home, dry, sys::names_ignore_case());
}

Result<std::string> checked_folder(const Context& ctx, const std::string& cartella) {
  auto home = home_dir(ctx);
  if (!home.ok()) return fail(home.error());
  return folder_rules(cartella, home.value(), dry_run(ctx));
}

std::optional<std::string> scegli_cartella(const Context& ctx) {
  auto picked = ctx.pick_folder("Dove vive il tuo Fenduro");
  if (!picked) return std::nullopt;
  return utf8_lossy(*picked);
}

namespace {

// mkdir -p: every missing component created with the default permissions;
// an existing directory (links followed) is fine. Returns 0 or errno.
int make_directories(const std::string& path) {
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
      return err;
    }
  }
  return 0;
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
};

using sys::Fd;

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
  Fd in(::openat(src_dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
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

Result<Nothing> copy_starter(const std::string& src, const std::string& dst, bool top, CopyState& n) {
  const Dir dir = open_dir(src);
  if (!dir) return fail(src + ": " + system_error_text(errno));
  const int src_fd = ::dirfd(dir.get());
  struct stat self {};
  if (::fstat(src_fd, &self) != 0) return fail(src + ": " + system_error_text(errno));
  const Fd dst_fd(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dst_fd) return fail(dst + ": " + system_error_text(errno));
  n.ancestors.emplace_back(self.st_dev, self.st_ino);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) break;  // end, or an entry that cannot be read
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.rfind(".DS_Store", 0) == 0) continue;
    if (top && name == "kit.mjs") continue;
    struct stat from_st {};
    // A plain file needs no status here; links and unknown types are followed.
    const bool dir_entry = e->d_type != DT_REG && ::fstatat(src_fd, e->d_name, &from_st, 0) == 0 &&
                           S_ISDIR(from_st.st_mode);
    if (dir_entry) {
      // A link back to a directory already on the path being copied (say
      // `giro -> .`) would repeat the tree inside itself level after level,
      // creating folders in the user's home folder until the system refuses
      // the path (ELOOP). Such a link is skipped, and no folder is made for
      // it: everything it leads to is copied once already along the path, so
      // skipping loses nothing, while refusing would stop the whole
      // preparation over a flaw of the starter set.
      const bool loop = std::find(n.ancestors.begin(), n.ancestors.end(),
                                  std::make_pair(from_st.st_dev, from_st.st_ino)) !=
                        n.ancestors.end();
      if (loop) continue;
      const std::string from = join_path(src, name);
      const std::string to = join_path(dst, name);
      if (int err = make_directories(to)) return fail(system_error_text(err));
      auto sub = copy_starter(from, to, false, n);
      if (!sub.ok()) return sub;
      continue;
    }
    struct stat st {};
    if (::fstatat(dst_fd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {  // a dangling link included
      ++n.present;
      continue;
    }
    const int err = copy_new_file(src_fd, e->d_name, dst_fd.get(), dst, n);
    if (err == EEXIST) {  // appeared while copying: left alone
      ++n.present;
      continue;
    }
    if (err != 0) return fail(join_path(dst, name) + ": " + system_error_text(err));
    ++n.copied;
  }
  n.ancestors.pop_back();
  return Nothing{};
}

// Where CLAUDE.md is a link, the file it points to is the one rewritten.
std::string resolved(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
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

Result<std::vector<std::string>> prepara_cartella(const Context& ctx, const std::string& cartella,
                                                  const std::string& nome,
                                                  const std::string& telegram) {
  auto home = home_dir(ctx);
  if (!home.ok()) return fail(home.error());
  const bool dry = dry_run(ctx);
  auto checked = folder_rules(cartella, home.value(), dry);
  if (!checked.ok()) return fail(checked.error());
  const std::string folder = checked.value();

  const std::string name = trim(nome);
  if (name.empty() || name.size() > 80) return fail("Nome mancante.");

  std::vector<std::string> lines;
  if (int err = make_directories(folder)) {
    return fail("Non riesco a creare la cartella: " + system_error_text(err));
  }
  lines.push_back("Cartella pronta: " + folder);

  std::string starter;
  if (auto over = dry_run_override(ctx, "QRN_STARTER_DIR")) {
    starter = *over;
  } else {
    auto res = ctx.resource_dir();
    if (!res.ok()) return fail(res.error());
    starter = join_path(res.value(), "resources/starter");
  }
  // What killed runs left anywhere in the folder, and the names of this
  // run's own temporaries.
  RunTemporaries temporaries(folder);
  CopyState counts(temporaries);
  auto copied = copy_starter(starter, folder, true, counts);
  if (!copied.ok()) return fail(copied.error());
  std::string starter_line = "Starter: " + std::to_string(counts.copied) + " file copiati";
  if (counts.present > 0) {
    starter_line += ", " + std::to_string(counts.present) + " già presenti lasciati com'erano";
  }
  lines.push_back(starter_line);

  // Identity section at the top of the map.
  const std::string map = join_path(folder, "CLAUDE.md");
  auto old_map = read_whole_file(map);
  if (old_map.error == 0 && is_valid_utf8(old_map.bytes) &&
      old_map.bytes.find(kIdentityHeading) == std::string::npos) {
    const std::string section = "## Chi sono\nMi chiamo " + name +
                                ". Il Fenduro risponde e firma a nome mio. Niente esce senza il "
                                "mio ok.\n\n";
    // A map that is a link is rewritten at its target, wherever that is; a
    // killed rewrite there leaves a stray temporary beside it that no run
    // removes, since cleaning up never reaches outside the folder.
    if (int err = replace_file(resolved(map), section + old_map.bytes, std::nullopt,
                               temporaries.next_name())) {
      return fail(system_error_text(err));
    }
    lines.push_back("Mappa personalizzata con il tuo nome.");
  }

  // The kit client: placed when missing, replaced unless it is the official one.
  const std::string client = join_path(folder, "kit.mjs");
  struct stat cst {};
  const bool client_exists = ::lstat(client.c_str(), &cst) == 0;
  bool place = !client_exists;
  if (client_exists && !dry) {
    auto current = read_whole_file(client);
    place = current.error != 0 || !is_valid_utf8(current.bytes) ||
            !is_official_client(current.bytes);
  }
  if (place) {
    auto source = locate_kit_client(ctx);
    if (!source.ok()) return fail(source.error());
    auto bytes = read_whole_file(source.value());
    if (bytes.error != 0) return fail("client kit.mjs: " + system_error_text(bytes.error));
    // A new client gets the shipped one's permission bits; a replaced one
    // keeps the user's.
    struct stat sst {};
    std::optional<mode_t> mode;
    if (::stat(source.value().c_str(), &sst) == 0) mode = sst.st_mode & 07777;
    if (int err = replace_file(client, bytes.bytes, mode, temporaries.next_name())) {
      return fail("client kit.mjs: " + system_error_text(err));
    }
    lines.push_back(client_exists ? "Client del Kit QUARN sostituito con quello ufficiale."
                                  : "Client del Kit QUARN copiato.");
  }

  const std::string kit_dir = join_path(folder, ".kit");
  if (int err = make_directories(kit_dir)) return fail(system_error_text(err));
  if (int err = replace_file(join_path(kit_dir, "installer.json"),
                             installer_record(ctx, dry, name, telegram), std::nullopt,
                             temporaries.next_name())) {
    return fail(system_error_text(err));
  }
  lines.push_back("Impostazioni salvate.");
  if (dry) lines.push_back("A SECCO: nessun servizio automatico registrato, nessun accesso.");
  return lines;
}

}  // namespace fq
