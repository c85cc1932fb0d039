#include "start_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kept_node.h"
#include "process.h"
#include "quoting.h"
#include "setup_record.h"
#include "switches.h"
#include "sys/sys.h"

namespace fq {

namespace {

using sys::Fd;

// The shell function both launchers use to find a program where the
// installer looks for it: the home's and Homebrew's folders and the extra
// ones given ($1), then PATH, then nvm's versions (the one whose name sorts
// last first); only a program that passes the test command $3 counts.
// Sets `found`; PATH is split with globbing off, so an entry holding *
// stays itself.
constexpr const char* kFindFunction = R"(find_program() {
  found=
  for dir in "$HOME/.local/bin" "$HOME/.npm-global/bin" /opt/homebrew/bin /usr/local/bin $1; do
    if [ -z "$found" ] && [ -f "$dir/$2" ] && [ -x "$dir/$2" ] && $3 "$dir/$2"; then found=$dir/$2; fi
  done
  if [ -z "$found" ]; then
    set -f
    old_ifs=$IFS
    IFS=:
    for dir in $PATH; do
      if [ -z "$found" ] && [ -n "$dir" ] && [ -f "$dir/$2" ] && [ -x "$dir/$2" ] && $3 "$dir/$2"; then
        found=$dir/$2
      fi
    done
    IFS=$old_ifs
    set +f
  fi
  if [ -z "$found" ]; then
    for dir in "$HOME"/.nvm/versions/node/*/bin; do
      if [ -f "$dir/$2" ] && [ -x "$dir/$2" ] && $3 "$dir/$2"; then found=$dir/$2; fi
    done
  fi
}
)";

// Into the folder the file lies in: Terminal starts a double-clicked file
// by its full path, from the home directory.
constexpr const char* kEnterOwnFolder = R"(case $0 in
  */*) cd -- "${0%/*}" || exit 1 ;;
esac
)";

int write_whole(int fd, const std::string& text) { return sys::write_all(fd, text.data(), text.size()); }

}  // namespace

std::string folder_launcher_text() {
  return std::string("#!/bin/sh\n"
                     "# Avvia il Fenduro: con un doppio clic Terminale apre questa cartella e ci\n"
                     "# avvia Claude Code. L'ha scritto Fenduro QUARN, che non lo riscrive se lo cambi.\n\n") +
         kEnterOwnFolder + "\n" + kFindFunction + "\n" +
         "find_program \"/usr/bin /bin\" claude true\n"
         "if [ -z \"$found\" ]; then\n"
         "  echo \"Non trovo Claude Code su questo Mac.\"\n"
         "  echo \"Apri Fenduro QUARN e installalo da lì, poi fai di nuovo doppio clic su questo file.\"\n"
         "  exit 1\n"
         "fi\n"
         "# Its own folder first on PATH: an npm install of claude needs the node beside it.\n"
         "PATH=${found%/*}:$PATH\n"
         "export PATH\n"
         "exec \"$found\"\n";
}

std::string kit_launcher_text(const std::string& kept_node) {
  return std::string("#!/bin/sh\n"
                     "# Il client del Kit QUARN (kit.mjs, qui accanto) con un Node.js adatto: quello\n"
                     "# del Mac, se c'è, altrimenti la copia che Fenduro QUARN tiene per il Kit.\n"
                     "# Si lancia dalla cartella: sh kit.sh stato\n\n") +
         kEnterOwnFolder + "\n" + kFindFunction +
         // The installer's own rule for a Node of the Mac's: 20.19.3 or later.
         "\nnode_ok() {\n"
         "  \"$1\" -e 'var v = process.versions.node.split(\".\").map(Number);"
         " process.exit(v[0] > 20 || (v[0] === 20 && (v[1] > 19 || (v[1] === 19 && v[2] >= 3))) ? 0 : 1)'"
         " > /dev/null 2>&1\n"
         "}\n\n"
         "find_program \"\" node node_ok\n"
         "kept=" + shell_quote(kept_node) + "\n"
         "if [ -z \"$found\" ] && [ -x \"$kept\" ]; then found=$kept; fi\n"
         "if [ -z \"$found\" ]; then\n"
         "  echo \"Non trovo Node.js, che serve al Kit QUARN.\" >&2\n"
         "  echo \"Apri Fenduro QUARN e rifai l'installazione: prepara lui un Node.js per il Kit.\" >&2\n"
         "  exit 1\n"
         "fi\n"
         "unset NODE_OPTIONS\n"
         "exec \"$found\" kit.mjs \"$@\"\n";
}

Result<Placement> place_file(const std::string& folder, const std::string& name,
                             const std::string& text, RunTemporaries& run) {
  const std::string path = join_path(folder, name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Placement::kept;
    const auto current = read_whole_file(path, text.size() + 1);
    return current.error == 0 && current.bytes == text ? Placement::unchanged : Placement::kept;
  }
  if (errno != ENOENT) return fail(path + ": " + system_error_text(errno));
  const std::string tmp = join_path(folder, run.next_name());
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!out) return fail(path + ": " + system_error_text(errno));
  int err = write_whole(out.get(), text);
  if (::close(out.release()) != 0 && err == 0) err = errno;
  if (err == 0) err = rename_no_replace(tmp, path);
  if (err != 0) ::unlink(tmp.c_str());  // ours: created above with O_EXCL
  if (err == EEXIST) return Placement::kept;  // appeared meanwhile: the user's
  if (err != 0) return fail(path + ": " + system_error_text(err));
  return Placement::made;
}

Result<Nothing> place_folder_launchers(const Context& ctx, const std::string& folder,
                                       RunTemporaries& run, std::vector<std::string>& lines) {
  auto launcher = place_file(folder, kFolderLauncherName, folder_launcher_text(), run);
  if (!launcher.ok()) return fail(launcher.error());
  const std::string quoted = std::string("\"") + kFolderLauncherName + "\"";
  if (launcher.value() == Placement::made) {
    lines.push_back("Creato " + quoted + ": con un doppio clic avvia il Fenduro in Terminale.");
  } else if (launcher.value() == Placement::kept) {
    lines.push_back(quoted + " c'era già, diverso da quello dell'installer: lo lascio com'era.");
  }
  auto kit = place_file(folder, kKitLauncherName, kit_launcher_text(kept_node_path(ctx)), run);
  if (!kit.ok()) return fail(kit.error());
  if (kit.value() == Placement::kept) {
    lines.push_back(std::string(kKitLauncherName) + " c'era già, diverso da quello dell'installer: lo lascio com'era.");
  }
  const auto home = home_dir(ctx);
  if (home.ok()) {
    if (auto node = keep_node_for_kit(ctx, home.value())) lines.push_back(*node);
  }
  return Nothing{};
}

Result<std::string> own_folder(const Context& ctx) {
  const auto home = home_dir(ctx);
  if (!home.ok()) return fail(home.error());
  const std::string record = record_path(ctx);
  const std::string own = record.substr(0, record.rfind('/'));
  const std::string base = own.substr(0, own.rfind('/'));
  const std::string cannot = "Non riesco a preparare la cartella di Fenduro QUARN (" + own + "): ";
  // The folders above are the user's own (a linked ~/.config is ordinary);
  // the installer's folder is ours alone and never entered through a link.
  for (size_t at = 1; at <= base.size(); ++at) {
    if (at != base.size() && base[at] != '/') continue;
    const std::string prefix = base.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fail(cannot + system_error_text(errno));
  }
  const bool made = ::mkdir(own.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return fail(cannot + system_error_text(errno));
  Fd dir(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    const int err = errno;
    struct stat st {};
    if (::lstat(own.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail("Non scrivo nella cartella di Fenduro QUARN attraverso un collegamento: " + own + ".");
    }
    return fail(cannot + system_error_text(err));
  }
  if (made) (void)::fchmod(dir.get(), 0700);  // whatever the umask left
  return own;
}

Result<std::string> write_sign_in_launcher(const Context& ctx, const std::string& program_dir,
                                           const std::string& shell_line) {
  auto own = own_folder(ctx);
  if (!own.ok()) return fail(own.error());
  const std::string text =
      "#!/bin/sh\n"
      "# L'accesso a Claude, aperto da Fenduro QUARN quando Terminale non accetta i suoi comandi.\n"
      "PATH=" + shell_quote(program_dir) + ":$PATH\n"
      "export PATH\n"
      "exec " + shell_line + "\n";
  const std::string path = join_path(own.value(), kSignInLauncherName);
  auto run = RunTemporaries::begin(own.value());
  if (!run.ok()) return fail(run.error());
  const std::string tmp = join_path(own.value(), run.value()->next_name());
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!out) return fail(file_error_text(path, errno));
  int err = write_whole(out.get(), text);
  if (::close(out.release()) != 0 && err == 0) err = errno;
  // The rename replaces an earlier launcher, or a link in its place, and
  // never writes through it.
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(file_error_text(path, err));
  }
  return path;
}

}  // namespace fq
