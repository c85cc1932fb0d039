#include "claude.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "discovery.h"
#include "files.h"
#include "journal.h"
#include "process.h"
#include "quoting.h"
#include "settings.h"
#include "switches.h"

namespace fq {

namespace {

// The download: HTTPS only (redirects included, since --proto limits every
// transfer), the server's certificate checked (curl's default, never
// turned off), an HTTP error status failing the download (-f) instead of
// saving an error page, redirects followed, no progress meter but errors
// shown (-sS).
std::vector<std::string> download_args(const std::string& file) {
  return {"--proto", "=https", "--tlsv1.2", "-fsSL", "-o", file, settings::kInstallScriptUrl};
}

// The only variables the download and the script see.
std::vector<std::string> install_env(const std::string& home) {
  return {"HOME=" + home, "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=it_IT.UTF-8"};
}

// A private place for the downloaded script: a fresh directory only this
// user can enter, holding one file created empty with mode 0600; both are
// removed when this goes out of scope, whatever happened in between.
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
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

}  // namespace

Result<std::string> installa_claude(const Context& ctx) {
  const std::string home = home_dir(ctx);
  if (dry_run(ctx) && ctx.env("QRN_PROVA_INSTALLA") != std::optional<std::string>("1")) {
    const Programs fixed;
    std::string line = fixed.curl;
    for (const std::string& arg : download_args("<file temporaneo>")) line += " " + arg;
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
  download.args = download_args(script.path());
  download.env = install_env(home);
  download.on_line = ctx.progress;
  auto fetched = run_program(download);
  if (!fetched.ok()) return fail("curl: " + fetched.error());
  if (!fetched.value().status.success()) {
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
  auto run = run_program(spec);
  if (!run.ok()) return fail(run.error());
  // Installed means what the environment report will show: a `claude` that
  // is found and answers --version.
  if (run.value().status.success()) {
    if (auto claude = find_program(ctx, "claude", home); claude && tool_query(*claude, {"--version"})) {
      return std::string("Claude Code installato.");
    }
  }
  return fail(install_failure_message(run.value()));
}

Result<std::string> login_claude(const Context& ctx) {
  const std::string home = home_dir(ctx);
  auto claude = find_program(ctx, "claude", home);
  if (!claude) return fail("Claude Code non trovato.");
  if (dry_run(ctx)) {
    journal_write(ctx, "osascript: Terminal apre '" + *claude +
                           "' per l'accesso nel browser (nessun accesso vero a secco)");
    return std::string("A secco: accesso a Claude simulato.");
  }
  RunSpec spec;
  spec.program = ctx.programs.osascript;
  spec.args = {"-e", terminal_script(shell_quote(*claude))};
  auto launched = launch(spec);
  if (!launched.ok()) return fail(launched.error());
  return std::string(
      "Si è aperta una finestra: segui l'accesso nel browser, poi premi \"Ricontrolla\".");
}

}  // namespace fq
