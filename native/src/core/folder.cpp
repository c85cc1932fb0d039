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
#include <random>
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

Result<std::string> folder_rules(const std::string& cartella, const std::string& home, bool dry) {
  const std::string path = trim(cartella);
  if (path.empty() || path[0] != '/') return fail("La cartella deve essere un percorso completo.");
  const auto parts = path_components(path);
  for (auto p : parts) {
    if (p == "..") return fail("Percorso non valido.");
  }
  if (parts.size() < 3 || path_equals(path, home)) {
    return fail("Scegli una cartella dentro la tua home, non la home stessa.");
  }
  for (const char* system : kSystemFolders) {
    if (path_starts_with(path, system)) {
      return fail("Non posso installare in " + std::string(system) + ".");
    }
  }
  if (path_starts_with(path, home + "/Library") || path_starts_with(path, home + "/.claude")) {
    return fail("Scegli una cartella normale, per esempio dentro Documenti.");
  }
  if (dry && !path_starts_with(path, home)) return fail("A secco accetto solo cartelle sotto HOME.");
  return path;
}

Result<std::string> checked_folder(const Context& ctx, const std::string& cartella) {
  return folder_rules(cartella, home_dir(ctx), dry_run(ctx));
}

std::optional<std::string> scegli_cartella(const Context& ctx) {
  auto picked = ctx.pick_folder("Dove vive il tuo Fenduro");
  if (!picked) return std::nullopt;
  return utf8_lossy(*picked);
}

namespace {

// mkdir -p: every missing component created with the default permissions;
// an existing directory (links followed) is fine. Returns 0 or errno;
// `created` (when given) tells whether the last component was made here.
int make_directories(const std::string& path, bool* created = nullptr) {
  if (created != nullptr) *created = false;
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
    if (created != nullptr) *created = true;
  }
  return 0;
}

struct CopyState {
  long copied = 0;
  long present = 0;
  std::minstd_rand random{std::random_device{}()};  // temporary names only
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
// (".fenduro-tmp-" and random digits, O_EXCL, links never followed), renamed
// into place without replacing anything; a stray temporary is removed by the
// next run. There is no fsync per file: against a killed process the naming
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
  std::string tmp;
  Fd out;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    tmp = join_path(dst_dir, copy_temp_name(static_cast<unsigned>(state.random())));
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
    // A stray temporary of a killed copy (when the starter set is itself a
    // folder prepared before) is never copied.
    if (is_own_temporary(name, {})) continue;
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
      bool created = false;
      if (int err = make_directories(to, &created)) return fail(system_error_text(err));
      // A folder that already stood may hold temporaries of a killed run.
      if (!created) remove_own_temporaries(to, {});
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
  const std::string home = home_dir(ctx);
  const bool dry = dry_run(ctx);
  auto checked = folder_rules(cartella, home, dry);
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
  // Temporaries that a killed run left in the folder: of the starter copy and
  // of the rewrites of the map and of the kit client.
  remove_own_temporaries(folder, {"CLAUDE.md", "kit.mjs"});
  CopyState counts;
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
    const std::string target = resolved(map);
    const size_t slash = target.find_last_of('/');
    if (slash != std::string::npos && target.compare(0, slash, folder) != 0) {
      // The map's target lives elsewhere: its rewrite's temporaries too.
      remove_own_temporaries(target.substr(0, std::max<size_t>(slash, 1)),
                             {std::string_view(target).substr(slash + 1)});
    }
    if (int err = replace_file(target, section + old_map.bytes)) {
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
    struct stat sst {};
    std::optional<mode_t> mode;
    if (::stat(source.value().c_str(), &sst) == 0) mode = sst.st_mode & 07777;
    if (int err = replace_file(client, bytes.bytes, mode)) {
      return fail("client kit.mjs: " + system_error_text(err));
    }
    lines.push_back(client_exists ? "Client del Kit QUARN sostituito con quello ufficiale."
                                  : "Client del Kit QUARN copiato.");
  }

  const std::string kit_dir = join_path(folder, ".kit");
  if (int err = make_directories(kit_dir)) return fail(system_error_text(err));
  remove_own_temporaries(kit_dir, {"installer.json"});
  if (int err = replace_file(join_path(kit_dir, "installer.json"),
                             installer_record(ctx, dry, name, telegram))) {
    return fail(system_error_text(err));
  }
  lines.push_back("Impostazioni salvate.");
  if (dry) lines.push_back("A SECCO: nessun servizio automatico registrato, nessun accesso.");
  return lines;
}

}  // namespace fq
