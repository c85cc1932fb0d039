#include "claude.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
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
#include "text.h"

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

// What a person can do about a failed download, by curl's exit code; the
// download's own line stays in the progress channel, the technical journal.
std::optional<std::string> download_failure(int code, const Finished& run) {
  switch (code) {
    case 60: case 77: case 35: case 51: case 58:
      return std::string(
          "Non riesco a stabilire una connessione sicura con il sito di Claude Code: la rete controlla le "
          "connessioni cifrate: prova da un'altra rete o chiedi a chi la gestisce.");
    case 6:
      return std::string(
          "Non trovo il sito di Claude Code: il Mac non riesce a risolvere il suo nome. Controlla la connessione "
          "a internet (il Wi-Fi o il cavo di rete) e riprova.");
    case 7:
      return std::string(
          "Non riesco a collegarmi al sito di Claude Code: controlla la connessione a internet e riprova; se "
          "sei su una rete di un ufficio o di una scuola, può darsi che blocchi il sito.");
    case 22: {
      // -f's line: "curl: (22) The requested URL returned error: 403" (a
      // reason may follow the number).
      std::string status;
      const std::string err = utf8_lossy(run.err);
      const size_t at = err.rfind("error: ");
      for (size_t i = at == std::string::npos ? err.size() : at + 7; i < err.size() && status.size() < 3; ++i) {
        if (err[i] < '0' || err[i] > '9') break;
        status += err[i];
      }
      return "Il sito di Claude Code ha rifiutato lo scaricamento" +
             (status.size() == 3 ? " (errore HTTP " + status + ")" : std::string()) +
             ": riprova tra qualche minuto; se succede ancora, prova da un'altra rete.";
    }
    case 18: case 56:
      return std::string(
          "Lo scaricamento di Claude Code si è interrotto a metà: controlla che la connessione sia stabile e "
          "riprova.");
    default:
      return std::nullopt;
  }
}

// Claude Code keeps about 200 MB per version, and its own updates keep more
// than one.
constexpr std::uint64_t kLeastFreeBytes = std::uint64_t{1} << 30;

// A refusal when the volume holding `home` has less than kLeastFreeBytes
// free for this user; nothing when it has enough or cannot tell.
std::optional<std::string> too_little_space(const std::string& home) {
  struct statvfs fs {};
  if (::statvfs(home.c_str(), &fs) != 0) return std::nullopt;
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free >= kLeastFreeBytes) return std::nullopt;
  return "Sul disco del Mac restano solo " + std::to_string(free >> 20) +
         " MB liberi, e per installare Claude Code ne serve almeno 1 GB: libera un po' di spazio, per "
         "esempio svuotando il Cestino, e riprova.";
}

// True when the downloaded bytes are a shell script: they start with "#!"
// and are no web page (a captive portal or a block answers with one, with
// success).
bool is_shell_script(std::string_view bytes) {
  if (bytes.substr(0, 2) != "#!") return false;
  std::string lower(bytes.substr(0, std::min<size_t>(bytes.size(), 1 << 20)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("<!doctype html") == std::string::npos && lower.find("<html") == std::string::npos;
}

// The macOS release Claude Code needs.
constexpr std::uint64_t kLeastMacos = 13;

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

std::optional<std::string> macos_refusal(std::string_view macos) {
  if (trim_view(macos).empty() || version_numbers(macos).empty()) return std::nullopt;
  if (version_at_least(macos, {kLeastMacos})) return std::nullopt;
  const std::string v = trim(macos);
  return "Claude Code funziona solo con macOS 13 o più recente, e questo Mac ha macOS " + v +
         ": non lo installo. Per aggiornare macOS apri Preferenze di Sistema → Aggiornamento Software. Se "
         "questo Mac non può andare oltre macOS " + v + ", Claude Code non può funzionare qui.";
}

Result<std::string> installa_claude(const Context& ctx) {
  const auto home_found = home_dir(ctx);
  if (!home_found.ok()) return fail(home_found.error());
  const std::string& home = home_found.value();
  const bool simulated = dry_run(ctx) && ctx.env("QRN_PROVA_INSTALLA") != std::optional<std::string>("1");
  // Claude Code does not start on an older macOS (it aborts at launch): an
  // install there could never work. An unknown version refuses nothing.
  const auto macos = tool_query(ctx, ctx.programs.sw_vers, {"-productVersion"});
  if (auto refusal = macos_refusal(macos.value_or(""))) {
    if (simulated) {
      journal_write(ctx, "niente: installazione di Claude Code rifiutata prima di scaricare, perché questo Mac ha "
                         "macOS " + trim(*macos) + " e Claude Code richiede macOS 13 o più recente");
    }
    return fail(*refusal);
  }
  if (simulated) {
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
  if (auto refusal = too_little_space(home)) return fail(*refusal);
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
    if (!fetched->status.signaled) {
      if (auto explained = download_failure(fetched->status.code, fetched.value())) return fail(*explained);
    }
    const std::string message = install_failure_message(fetched.value());
    if (message == "errore sconosciuto") {
      return fail("Lo scaricamento dello script di installazione non è riuscito.");
    }
    return fail(message);
  }

  // Whatever came is never handed to the shell unless it is a script.
  const auto downloaded = read_whole_file(script.path());
  if (downloaded.error != 0 || !is_shell_script(downloaded.bytes)) {
    const std::string head = downloaded.bytes.substr(0, 80);
    note(ctx, "Scaricato: " + std::to_string(downloaded.bytes.size()) + " byte che non sono uno script" +
                  (head.empty() ? std::string() : " (iniziano con " + utf8_lossy(head) + ")"));
    if (downloaded.error == 0 && downloaded.bytes.empty()) {
      return fail("Lo scaricamento del programma di installazione di Claude Code è arrivato vuoto: riprova tra "
                  "qualche minuto; se succede ancora, prova da un'altra rete.");
    }
    return fail("Lo scaricamento ha portato una pagina web invece del programma di installazione di Claude Code: "
                "la rete o il paese potrebbero bloccarlo. Prova da un'altra rete.");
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
  if (claude && claude_version(ctx, *claude)) {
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
