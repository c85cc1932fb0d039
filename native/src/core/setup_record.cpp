#include "setup_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "discovery.h"
#include "files.h"
#include "folder.h"
#include "journal.h"
#include "process.h"
#include "settings.h"
#include "switches.h"
#include "sys/sys.h"
#include "text.h"

namespace fq {

namespace {

using sys::Fd;

constexpr const char* kCannotSave = "Non riesco a salvare il ricordo dell'installazione: ";

// The installer's own folder and the record are ours alone: a link in their
// place was put there by someone else, and is never followed.
constexpr int kOwnDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_link_at(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the application-data folder. Links are followed here: these are the
// user's own folders, and a ~/.config that links into a dotfiles checkout is
// ordinary. With `create`, missing components are made 0700 on the way.
// Returns 0 or errno.
int open_data_dir(const std::string& path, bool create, Fd& out) {
  out = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (out) return 0;
  if (errno != ENOENT || !create) return errno;
  Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  for (std::string_view part : path_components(path)) {
    if (part == "/") continue;
    const std::string name(part);
    Fd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!next && errno == ENOENT) {
      if (::mkdirat(dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
      next = Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!next) return errno;
    dir = std::move(next);
  }
  out = std::move(dir);
  return 0;
}

// Another account's, or open to others' writes: then whoever that is could
// have written it, and it tells nothing about this user's installation (a
// shared XDG_CONFIG_HOME holds every account's records side by side). The
// installer makes its folder 0700 and the record 0600, so a write bit for
// the group or others was set by someone else.
bool ours_alone(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The home folder a record names, when it exists, judged as the folder
// rules judge a home folder: another account's, or one anyone may write
// into, is not this user's installation.
bool folder_is_foreign(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;  // gone: the record says so itself
  return st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0;
}

// At most kMaxRecordBytes + 1 bytes of the open file: one byte more than a
// record may hold tells an oversized file, however it grows meanwhile.
// False on a read error.
bool read_bounded(int fd, std::string& out) {
  char buf[4096];
  while (out.size() <= kMaxRecordBytes) {
    const size_t want = std::min(sizeof buf, kMaxRecordBytes + 1 - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Why the record could not be saved at `path`, naming it: a file where a
// folder must be, a folder where the record must be, or the system's text.
std::string cannot_save(const std::string& path, int err) {
  if (err == ENOTDIR) {
    return kCannotSave + std::string("nel percorso ") + path +
           " c'è un file dove serve una cartella: spostalo o rinominalo, poi riprova.";
  }
  if (err == EISDIR) {
    return kCannotSave + path + " è una cartella, ma lì va il file del ricordo: spostala o rinominala, poi riprova.";
  }
  return kCannotSave + path + ": " + system_error_text(err);
}

std::optional<StoredSetup> parse_record(const std::string& bytes) {
  // The parser refuses text that is not UTF-8.
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  // Keys a later version may add are ignored; these three must be texts.
  for (const char* key : {"cartella", "nome", "versione_installer"}) {
    if (!json.contains(key) || !json.at(key).is_string()) return std::nullopt;
  }
  auto name = checked_name(json.at("nome").get<std::string>());
  if (!name.ok()) return std::nullopt;
  StoredSetup s;
  s.cartella = json.at("cartella").get<std::string>();
  s.nome = name.value();
  s.versione_installer = json.at("versione_installer").get<std::string>();
  if (auto claude = json.find("claude_installato"); claude != json.end() && claude->is_boolean()) {
    s.claude_installato = claude->get<bool>();
  }
  return s;
}

std::string record_text(const std::string& cartella, const std::string& nome, bool claude_installato) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["cartella"] = cartella;
  record["nome"] = nome;
  record["versione_installer"] = settings::kVersion;
  record["claude_installato"] = claude_installato;
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

DataConvention native_data_convention() {
#if defined(__APPLE__)
  return DataConvention::mac;
#else
  return DataConvention::xdg;
#endif
}

std::string app_data_dir(DataConvention convention, const std::string& home,
                         const std::optional<std::string>& xdg_config_home, bool dry) {
  if (convention == DataConvention::mac) return join_path(home, "Library/Application Support");
  if (!dry && xdg_config_home && !xdg_config_home->empty() && (*xdg_config_home)[0] == '/') {
    return *xdg_config_home;
  }
  return join_path(home, ".config");
}

const char* folder_state_name(FolderState state) {
  switch (state) {
    case FolderState::ready: return "pronta";
    case FolderState::missing: return "mancante";
    case FolderState::refused: return "rifiutata";
  }
  return "mancante";
}

std::string record_path(const Context& ctx, DataConvention convention) {
  const auto home = home_dir(ctx);  // none usable: a relative path, which the readers refuse
  const std::string base = app_data_dir(convention, home.ok() ? home.value() : std::string(),
                                        env_utf8(ctx, "XDG_CONFIG_HOME"), dry_run(ctx));
  return join_path(join_path(base, kRecordFolderName), kRecordFileName);
}

std::optional<StoredSetup> leggi_ricordo(const Context& ctx, DataConvention convention) {
  const auto home_found = home_dir(ctx);
  if (!home_found.ok()) return std::nullopt;
  const std::string& home = home_found.value();
  const bool dry = dry_run(ctx);
  const std::string base = app_data_dir(convention, home, env_utf8(ctx, "XDG_CONFIG_HOME"), dry);
  // A relative base would depend on the working directory: no record there.
  if (base.empty() || base[0] != '/') return std::nullopt;

  Fd data;
  if (open_data_dir(base, false, data) != 0) return std::nullopt;
  const Fd own(::openat(data.get(), kRecordFolderName, kOwnDir));
  if (!own) return std::nullopt;
  struct stat st {};
  if (::fstat(own.get(), &st) != 0 || !ours_alone(st)) return std::nullopt;
  // Non-blocking, so that a FIFO in the record's place cannot hold the call.
  const Fd file(::openat(own.get(), kRecordFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ours_alone(st)) return std::nullopt;
  if (st.st_size > static_cast<off_t>(kMaxRecordBytes)) return std::nullopt;
  std::string bytes;
  if (!read_bounded(file.get(), bytes) || bytes.size() > kMaxRecordBytes) return std::nullopt;

  auto record = parse_record(bytes);
  if (!record) return std::nullopt;
  if (folder_is_foreign(trim(record->cartella))) return std::nullopt;
  // The rules the actions apply, links resolved: a folder that became a
  // link into a refused place is refused here too, not welcomed as ready.
  auto folder = folder_rules_resolved(record->cartella, home, dry);
  if (!folder.ok()) {
    record->state = FolderState::refused;
    return record;
  }
  record->cartella = folder.value();
  record->state = is_regular_file(join_path(record->cartella, ".kit/installer.json"))
                      ? FolderState::ready
                      : FolderState::missing;
  return record;
}

Result<Nothing> salva_ricordo(const Context& ctx, const std::string& cartella,
                              const std::string& nome, DataConvention convention) {
  const auto home_found = home_dir(ctx);
  if (!home_found.ok()) return fail(home_found.error());
  const std::string& home = home_found.value();
  const bool dry = dry_run(ctx);
  auto folder = folder_rules_resolved(cartella, home, dry);
  if (!folder.ok()) return fail(folder.error());
  auto name = checked_name(nome);
  if (!name.ok()) return fail(name.error());
  // The next launch's welcome tells "not installed yet" from "gone".
  const auto claude = find_program(ctx, "claude", home);
  const bool claude_installed = claude && claude_version(ctx, *claude);

  const std::string base = app_data_dir(convention, home, env_utf8(ctx, "XDG_CONFIG_HOME"), dry);
  if (base.empty() || base[0] != '/') {
    return fail(std::string(kCannotSave) + "la cartella home non è un percorso completo.");
  }
  Fd data;
  if (int err = open_data_dir(base, true, data)) return fail(cannot_save(base, err));

  const std::string own_path = join_path(base, kRecordFolderName);
  Fd own(::openat(data.get(), kRecordFolderName, kOwnDir));
  if (!own && errno == ENOENT) {
    const bool made = ::mkdirat(data.get(), kRecordFolderName, 0700) == 0;
    if (!made && errno != EEXIST) return fail(cannot_save(own_path, errno));
    own = Fd(::openat(data.get(), kRecordFolderName, kOwnDir));
    // 0700 whatever the umask left: a folder this process cannot write
    // into would fail every later write.
    if (own && made) (void)::fchmod(own.get(), 0700);
  }
  if (!own) {
    const int err = errno;
    if (is_link_at(data.get(), kRecordFolderName)) {
      return fail("Non scrivo il ricordo dell'installazione attraverso un collegamento: " + own_path + ".");
    }
    return fail(cannot_save(own_path, err));
  }

  // Named as the home folder's temporaries are, so that what a killed write
  // leaves here is removed by the next one.
  auto run = RunTemporaries::begin(own_path);
  if (!run.ok()) return fail(kCannotSave + run.error());
  const std::string tmp = run.value()->next_name();
  const std::string text = record_text(folder.value(), name.value(), claude_installed);
  Fd out(::openat(own.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(cannot_save(own_path, errno));
  // 0600 whatever the umask left.
  int err = ::fchmod(out.get(), 0600) != 0 ? errno : 0;
  if (err == 0) err = sys::write_all(out.get(), text.data(), text.size());
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (::close(out.release()) != 0 && err == 0) err = errno;
  // The rename replaces whatever holds the name, a link included, and never
  // writes through it.
  if (err == 0 && ::renameat(own.get(), tmp.c_str(), own.get(), kRecordFileName) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(own.get(), tmp.c_str(), 0);
    return fail(cannot_save(join_path(own_path, kRecordFileName), err));
  }
  (void)::fsync(own.get());  // durability of the rename; a failure loses nothing
  if (dry) journal_note(ctx, "ricordo dell'installazione in " + join_path(own_path, kRecordFileName));
  return Nothing{};
}

}  // namespace fq
