#include "shell_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files.h"
#include "journal.h"
#include "process.h"
#include "switches.h"
#include "sys/sys.h"
#include "text.h"

namespace fq {

namespace {

using sys::Fd;

void note(const Context& ctx, const std::string& line) {
  if (ctx.progress) ctx.progress(line);
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What a new Terminal window's login shell starts from: the account's own
// variables and the system's PATH, not the installer's (started from a
// terminal, it may have ~/.local/bin on PATH where Terminal will not).
std::vector<std::string> login_env(const Context& ctx, const std::string& home, const std::string& shell) {
  std::vector<std::string> env = {"HOME=" + home, "SHELL=" + shell, "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  for (const char* name : {"USER", "LOGNAME", "LANG", "TMPDIR"}) {
    if (auto value = ctx.env(name)) env.push_back(std::string(name) + "=" + *value);
  }
  return env;
}

// The login shell's answer: true when `command -v claude` succeeded.
bool login_shell_finds_claude(const Context& ctx, const std::string& home, const std::string& shell) {
  RunSpec spec;
  spec.program = shell;
  spec.args = {"-l", "-i", "-c", "command -v claude"};
  spec.env = login_env(ctx, home, shell);
  spec.cwd = home;
  spec.keep_at_most = 64 * 1024;
  spec.time_limit = ctx.limits.tool_query;
  spec.stop = StopPolicy::of(ctx);
  auto run = run_program(spec);
  if (!run.ok()) {
    note(ctx, "La shell di accesso " + shell + " non parte: " + run.error());
    return false;
  }
  if (run->timed_out) note(ctx, "La shell di accesso " + shell + " non ha risposto in tempo.");
  return run->status.success() && !trim(run->out).empty();
}

// Appends the line to the file at `path` under the rules of
// make_login_shell_find_claude. An Italian note of what happened.
std::string append_line(const std::string& path) {
  const std::string shown = "~/" + base_name(path);
  bool created = false;
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    fd = Fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    created = static_cast<bool>(fd);
  }
  const std::string by_hand = ": aggiungila tu se vuoi che Terminale trovi claude: " + std::string(kProfileLine);
  if (!fd) {
    if (errno == ELOOP) return shown + " è un collegamento: non lo cambio" + by_hand;
    return "Non riesco ad aprire " + shown + " (" + system_error_text(errno) + ")" + by_hand;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return "Non riesco a leggere " + shown + " (" + system_error_text(errno) + ")" + by_hand;
  if (!S_ISREG(st.st_mode)) return shown + " non è un file normale: non lo cambio" + by_hand;
  if (st.st_uid != ::geteuid()) return shown + " appartiene a un altro utente: non lo cambio" + by_hand;
  std::string text;
  if (!created) {
    const auto current = read_whole_file(path);
    if (current.error != 0) return "Non riesco a leggere " + shown + " (" + system_error_text(current.error) + ")" + by_hand;
    if (current.bytes.find(kProfileMark) != std::string::npos) return shown + " ha già la riga di Fenduro QUARN.";
    if (!current.bytes.empty() && current.bytes.back() != '\n') text += '\n';
  }
  text += std::string(kProfileLine) + "\n";
  if (int err = sys::write_all(fd.get(), text.data(), text.size())) {
    return "Non riesco a scrivere in " + shown + " (" + system_error_text(err) + ")" + by_hand;
  }
  if (::close(fd.release()) != 0) return "Non riesco a scrivere in " + shown + " (" + system_error_text(errno) + ")" + by_hand;
  return (created ? "Creato " + shown + " con " : "Aggiunta a " + shown + " ") +
         "una riga che mette ~/.local/bin nel PATH: da una nuova finestra di Terminale, claude si trova.";
}

}  // namespace

std::string profile_file(const std::string& shell, const std::string& home) {
  const std::string name = base_name(shell);
  if (name == "zsh") return join_path(home, ".zshrc");
  if (name != "bash") return "";
  for (const char* candidate : {".bash_profile", ".bash_login", ".profile"}) {
    struct stat st {};
    const std::string path = join_path(home, candidate);
    if (::lstat(path.c_str(), &st) == 0) return path;
  }
  return join_path(home, ".bash_profile");
}

void make_login_shell_find_claude(const Context& ctx, const std::string& home) {
  if (!ctx.account_shell) return;  // a context without the user database
  const auto shell = ctx.account_shell();
  if (!shell || shell->empty() || (*shell)[0] != '/') {
    note(ctx, "Non so quale shell usa questo account: controlla tu che Terminale trovi claude.");
    return;
  }
  if (login_shell_finds_claude(ctx, home, *shell)) {
    note(ctx, "La shell di accesso (" + base_name(*shell) + ") trova claude.");
    return;
  }
  if (!is_regular_file(join_path(home, ".local/bin/claude"))) {
    note(ctx, "La shell di accesso (" + base_name(*shell) + ") non trova claude, che non è in ~/.local/bin.");
    return;
  }
  const std::string file = profile_file(*shell, home);
  if (file.empty()) {
    note(ctx, "La shell di accesso (" + base_name(*shell) + ") non trova claude: aggiungi ~/.local/bin al suo PATH.");
    return;
  }
  if (dry_run(ctx)) {
    const auto current = read_whole_file(file);
    if (current.error == 0 && current.bytes.find(kProfileMark) != std::string::npos) {
      note(ctx, "~/" + base_name(file) + " ha già la riga di Fenduro QUARN.");
      return;
    }
    journal_write(ctx, "aggiunta a " + file + " della riga " + kProfileLine);
    note(ctx, "A secco: la riga per ~/.local/bin in " + file + " è solo nel registro.");
    return;
  }
  note(ctx, append_line(file));
}

}  // namespace fq
