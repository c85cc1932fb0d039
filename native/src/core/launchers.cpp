#include "launchers.h"

#include "discovery.h"
#include "files.h"
#include "folder.h"
#include "journal.h"
#include "process.h"
#include "quoting.h"
#include "settings.h"
#include "start_files.h"
#include "switches.h"

namespace fq {

namespace {

// The address itself, or the address followed by "?" and anything.
bool is_form_of(const std::string& url, const std::string& base) {
  if (url.compare(0, base.size(), base) != 0) return false;
  return url.size() == base.size() || url[base.size()] == '?';
}

bool is_allowed_link(const std::string& url) {
  return is_form_of(url, settings::kThanksUrl) ||
         is_form_of(url, std::string("mailto:") + settings::kSupportEmail);
}

// Runs `spec` to its end, handing a job to another application. A start
// failure is the system error text; a program that fails is a failure too:
// `advice` (what to do, in Italian) followed by the program's own words.
Result<Nothing> hand_over(const Context& ctx, RunSpec spec,
                          std::string (*advice)(const Finished& run)) {
  spec.keep_at_most = kKitOutputKept;
  spec.stop = StopPolicy::of(ctx);
  auto run = run_program(spec);
  if (!run.ok()) return fail(run.error());
  if (run->status.success()) return Nothing{};
  const std::string name = spec.program.substr(spec.program.rfind('/') + 1);
  return fail(advice(run.value()) + " (" + name + ": " + failure_detail(run.value()) + ")");
}

std::string terminal_advice(const Finished& run) {
  // errAEEventNotPermitted: the user (or the Mac's policy) has not let this
  // app send Apple Events to Terminal.
  constexpr std::string_view kNotPermitted = "(-1743)";
  if (run.err.find(kNotPermitted) != std::string::npos || run.out.find(kNotPermitted) != std::string::npos) {
    return "Il Mac non permette a Fenduro QUARN di comandare Terminale: apri Impostazioni di Sistema "
           "→ Privacy e sicurezza → Automazione, attiva Terminale sotto Fenduro QUARN e riprova "
           "(su macOS 12 e precedenti: Preferenze di Sistema → Sicurezza e privacy → Privacy "
           "→ Automazione).";
  }
  return "Terminale non ha eseguito il comando: aprilo una volta a mano, chiudilo e riprova.";
}

std::string terminal_file_advice(const Finished&) {
  return "Non si è aperto nemmeno il file di avvio in Terminale: aprilo tu con un doppio clic.";
}

std::string folder_advice(const Finished&) {
  return "Il Finder non ha aperto la cartella: controlla che esista ancora e riprova.";
}

std::string link_advice(const Finished&) {
  return "Il Mac non ha aperto il link: controlla di avere un browser e un programma di posta "
         "predefiniti e riprova.";
}

}  // namespace

Result<Nothing> run_in_terminal(const Context& ctx, const std::string& shell_command) {
  RunSpec spec;
  spec.program = ctx.programs.osascript;
  spec.args = {"-e", terminal_script(shell_command)};
  return hand_over(ctx, std::move(spec), terminal_advice);
}

Result<bool> run_in_terminal_or_open(const Context& ctx, const std::string& shell_command,
                                     const std::function<Result<std::string>()>& launcher) {
  auto typed = run_in_terminal(ctx, shell_command);
  if (typed.ok()) return false;
  if (ctx.progress) ctx.progress("osascript non ha comandato Terminale: " + typed.error());
  // A start failure is the system's words alone: named here, next to what
  // open says.
  const std::string refused = typed.error().find("(osascript: ") != std::string::npos
                                  ? typed.error()
                                  : "Non riesco ad avviare osascript (" + typed.error() + ").";
  auto file = launcher();
  if (!file.ok()) return fail(refused + " " + file.error());
  RunSpec spec;
  spec.program = ctx.programs.open;
  spec.args = {"-a", "Terminal", file.value()};
  auto opened = hand_over(ctx, std::move(spec), terminal_file_advice);
  if (!opened.ok()) return fail(refused + " " + opened.error());
  if (ctx.progress) ctx.progress("Aperto in Terminale con open: " + file.value());
  return true;
}

Result<std::optional<std::string>> apri_fenduro(const Context& ctx, const std::string& cartella) {
  auto folder = checked_folder(ctx, cartella);
  if (!folder.ok()) return fail(folder.error());
  const auto home = home_dir(ctx);
  if (!home.ok()) return fail(home.error());
  if (dry_run(ctx)) {
    journal_write(ctx, "osascript: Terminal apre \"cd '" + folder.value() +
                           "' && claude\" (il Fenduro parte nella sua cartella)");
    return std::optional<std::string>();
  }
  auto claude = find_program(ctx, "claude", home.value());
  if (!claude) return fail("Claude Code non trovato.");
  // The folder's own launcher, put back when it is missing (never over
  // one that is there) in a folder that exists.
  const auto launcher = [&]() -> Result<std::string> {
    const std::string path = join_path(folder.value(), kFolderLauncherName);
    if (!is_directory(folder.value())) {
      return fail("La cartella " + folder.value() + " non c'è più: rifai l'installazione.");
    }
    auto run = RunTemporaries::begin(folder.value());
    if (!run.ok()) return fail(run.error());
    auto placed = place_file(folder.value(), kFolderLauncherName, folder_launcher_text(), *run.value());
    if (!placed.ok()) return fail(placed.error());
    return path;
  };
  auto started = run_in_terminal_or_open(
      ctx, "cd " + shell_quote(folder.value()) + " && " + shell_quote(*claude), launcher);
  if (!started.ok()) return fail(started.error());
  if (!started.value()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(kAppleEventsRefused) + ": ho aperto al loro posto \"" +
                                    kFolderLauncherName + "\" della cartella, che avvia il Fenduro.");
}

Result<Nothing> apri_cartella(const Context& ctx, const std::string& cartella) {
  auto folder = checked_folder(ctx, cartella);
  if (!folder.ok()) return fail(folder.error());
  if (dry_run(ctx)) {
    journal_write(ctx, "/usr/bin/open '" + folder.value() + "' (Finder)");
    return Nothing{};
  }
  RunSpec spec;
  spec.program = ctx.programs.open;
  spec.args = {folder.value()};
  return hand_over(ctx, std::move(spec), folder_advice);
}

Result<Nothing> apri_link(const Context& ctx, const std::string& url) {
  if (!is_allowed_link(url)) return fail("Link non permesso.");
  if (dry_run(ctx)) {
    journal_write(ctx, "/usr/bin/open '" + url + "'");
    return Nothing{};
  }
  RunSpec spec;
  spec.program = ctx.programs.open;
  spec.args = {url};
  return hand_over(ctx, std::move(spec), link_advice);
}

}  // namespace fq
