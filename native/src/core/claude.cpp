#include "claude.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "discovery.h"
#include "files.h"
#include "journal.h"
#include "launchers.h"
#include "process.h"
#include "quoting.h"
#include "settings.h"
#include "shell_profile.h"
#include "start_files.h"
#include "switches.h"

namespace fq {

namespace {

// The download: HTTPS only (redirects included, since --proto limits every
// transfer), the server's certificate checked (curl's default, never
// turned off), an HTTP error status failing the download (-f) instead of
// saving an error page, redirects followed, no progress meter but errors
// shown (-sS). It gives up when the server cannot be reached in time (TLS
// included) or when no byte arrives for the stall limit (below 1 byte per
// second over that time): curl then ends with code 28.
std::vector<std::string> download_args(const std::string& file, const Limits& limits) {
  // Whole seconds, or seconds with a fraction (curl takes both).
  const auto ms = limits.download_connect.count();
  char connect[32];
  if (ms % 1000 == 0) {
    std::snprintf(connect, sizeof connect, "%lld", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(connect, sizeof connect, "%.3f", static_cast<double>(ms) / 1000);
  }
  return {"--proto", "=https", "--tlsv1.2", "-fsSL",
          "--connect-timeout", connect, "--speed-limit", "1",
          "--speed-time", std::to_string(limits.download_stall.count()),
          "-o", file, settings::kInstallScriptUrl};
}
constexpr int kCurlTimedOut = 28;

// The only variables the download and the script see.
std::vector<std::string> install_env(const std::string& home) {
  return {"HOME=" + home, "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=it_IT.UTF-8"};
}

// A private place for the downloaded script: a fresh directory only this
// user can enter, holding one file created empty with mode 0600. The
// directory is removed whole when this goes out of scope, whatever happened
// in between and whatever the script left beside itself.
class ScriptFile {
 public:
  // 0, or the errno of the failure.
  int create(const Context& ctx) {
    std::vector<std::string> bases;
    if (auto tmp = ctx.env("TMPDIR"); tmp && !tmp->empty() && (*tmp)[0] == '/') bases.push_back(*tmp);
    bases.emplace_back("/tmp");
    int err = 0;
    for (const std::string& base : bases) {
      std::string pattern = join_path(base, "fenduro-installa-XXXXXX");
      if (::mkdtemp(pattern.data()) == nullptr) {
        err = errno;
        continue;
      }
      dir_ = pattern;
      path_ = join_path(dir_, "install.sh");
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return errno;
      ::close(fd);
      return 0;
    }
    return err;
  }
  ~ScriptFile() {
    std::error_code ignored;  // what cannot be removed stays; the run's answer does not change
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

}  // namespace

namespace {

// What a non-programmer can do when the install went wrong and its output
// does not say why; the output itself stays in the progress channel, the
// technical journal.
std::string ask_for_help(const std::string& what) {
  return what + ": riprova tra qualche minuto; se succede ancora, scrivi a " + settings::kSupportEmail +
         " allegando il registro dell'installazione.";
}

// A technical line for the progress channel, where a run's own output goes.
void note(const Context& ctx, const std::string& line) {
  if (ctx.progress) ctx.progress(line);
}

}  // namespace

Result<std::string> installa_claude(const Context& ctx) {
  const auto home_found = home_dir(ctx);
  if (!home_found.ok()) return fail(home_found.error());
  const std::string& home = home_found.value();
  if (dry_run(ctx) && ctx.env("QRN_PROVA_INSTALLA") != std::optional<std::string>("1")) {
    const Programs fixed;
    std::string line = fixed.curl;
    for (const std::string& arg : download_args("<file temporaneo>", ctx.limits)) line += " " + arg;
    journal_write(ctx, line + " e, solo a scaricamento completo, " + fixed.bash +
                           " <file temporaneo> con HOME=" + home + " (scrive solo in ~/.local)");
    return std::string("A secco: installazione di Claude Code simulata, niente toccato.");
  }

  // The script is downloaded whole before any of it runs: piping the
  // download into the shell would run a script cut off half-way, and a
  // failed download would hand the shell nothing, which it runs with
  // success.
  ScriptFile script;
  if (int err = script.create(ctx)) {
    return fail("Non riesco a creare il file temporaneo per lo script: " + system_error_text(err));
  }
  RunSpec download;
  download.program = ctx.programs.curl;
  download.args = download_args(script.path(), ctx.limits);
  download.env = install_env(home);
  download.on_line = ctx.progress;
  download.keep_at_most = kKitOutputKept;
  download.stop = StopPolicy::of(ctx);
  auto fetched = run_program(download);
  if (!fetched.ok()) {
    note(ctx, "curl: " + fetched.error());
    return fail(ask_for_help("Non riesco ad avviare curl (" + ctx.programs.curl +
                             "), il programma del Mac che scarica Claude Code"));
  }
  if (!fetched->status.success()) {
    if (!fetched->status.signaled && fetched->status.code == kCurlTimedOut) {
      return fail("Il sito di Claude Code non ha risposto in tempo e lo scaricamento si è fermato: "
                  "controlla la connessione a internet e riprova.");
    }
    const std::string message = install_failure_message(fetched.value());
    if (message == "errore sconosciuto") {
      return fail("Lo scaricamento dello script di installazione non è riuscito.");
    }
    return fail(message);
  }

  RunSpec spec;
  spec.program = ctx.programs.bash;
  spec.args = {script.path()};
  spec.env = install_env(home);
  spec.on_line = ctx.progress;
  spec.keep_at_most = kKitOutputKept;
  spec.stop = StopPolicy::of(ctx);
  auto run = run_program(spec);
  if (!run.ok()) {
    note(ctx, "bash: " + run.error());
    return fail(ask_for_help("Non riesco ad avviare bash (" + ctx.programs.bash +
                             "), che esegue l'installazione di Claude Code"));
  }
  if (!run->status.success()) {
    const std::string message = install_failure_message(run.value());
    if (message != "errore sconosciuto") return fail(message);
    return fail(ask_for_help(
        std::string("L'installazione di Claude Code si è fermata senza dire perché (") +
        (run->status.signaled ? "terminata dal segnale " : "codice di uscita ") +
        std::to_string(run->status.code) + ")"));
  }
  // Installed means what the environment report will show: a `claude` that
  // is found and answers --version. The script's last words may read like
  // success ("Version: 2.0.0") when it is not one.
  const auto claude = find_program(ctx, "claude", home);
  if (claude && tool_query(ctx, *claude, {"--version"})) {
    make_login_shell_find_claude(ctx, home);
    return std::string("Claude Code installato.");
  }
  note(ctx, claude ? "Controllo dopo l'installazione: " + *claude + " --version non risponde"
                   : std::string("Controllo dopo l'installazione: claude non trovato"));
  return fail(ask_for_help("L'installazione è finita, ma Claude Code non risponde"));
}

Result<std::string> login_claude(const Context& ctx) {
  const auto home = home_dir(ctx);
  if (!home.ok()) return fail(home.error());
  auto claude = find_program(ctx, "claude", home.value());
  if (!claude) return fail("Claude Code non trovato.");
  if (dry_run(ctx)) {
    journal_write(ctx, "osascript: Terminal apre '" + *claude +
                           "' per l'accesso nel browser (nessun accesso vero a secco)");
    return std::string("A secco: accesso a Claude simulato.");
  }
  // The sign-in command where this release has it; before it, a first run
  // of claude asked for the sign-in by itself.
  const auto version = tool_query(ctx, *claude, {"--version"});
  const std::string line = shell_quote(*claude) + (version && claude_has_auth(*version) ? " auth login" : "");
  const std::string dir = claude->substr(0, claude->rfind('/'));
  auto launched = run_in_terminal_or_open(
      ctx, line, [&] { return write_sign_in_launcher(ctx, dir.empty() ? "/" : dir, line); });
  if (!launched.ok()) return fail(launched.error());
  const std::string follow = "segui l'accesso nel browser, poi premi \"Ricontrolla\".";
  if (launched.value()) {
    return std::string(kAppleEventsRefused) + ": ho aperto l'accesso con un file a parte. Ora " + follow;
  }
  return "Si è aperta una finestra: " + follow;
}

}  // namespace fq
