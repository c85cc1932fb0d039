#include "claude.h"

#include "discovery.h"
#include "journal.h"
#include "process.h"
#include "quoting.h"
#include "settings.h"
#include "switches.h"

namespace fq {

Result<std::string> installa_claude(const Context& ctx) {
  const std::string home = home_dir(ctx);
  const std::string line = std::string("curl -fsSL ") + settings::kInstallScriptUrl + " | bash";
  if (dry_run(ctx) && ctx.env("QRN_PROVA_INSTALLA") != std::optional<std::string>("1")) {
    journal_write(ctx, "/bin/bash -c \"" + line + "\" con HOME=" + home + " (scrive solo in ~/.local)");
    return std::string("A secco: installazione di Claude Code simulata, niente toccato.");
  }
  RunSpec spec;
  spec.program = ctx.programs.bash;
  spec.args = {"-c", line};
  spec.env = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                      "LANG=it_IT.UTF-8"};
  auto run = run_program(spec);
  if (!run.ok()) return fail(run.error());
  if (run.value().status.success() && find_program(ctx, "claude", home)) {
    return std::string("Claude Code installato.");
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
