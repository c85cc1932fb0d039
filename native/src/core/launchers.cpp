#include "launchers.h"

#include "discovery.h"
#include "folder.h"
#include "journal.h"
#include "process.h"
#include "quoting.h"
#include "settings.h"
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

}  // namespace

Result<Nothing> apri_fenduro(const Context& ctx, const std::string& cartella) {
  const std::string home = home_dir(ctx);
  auto folder = checked_folder(ctx, cartella);
  if (!folder.ok()) return fail(folder.error());
  if (dry_run(ctx)) {
    journal_write(ctx, "osascript: Terminal apre \"cd '" + folder.value() +
                           "' && claude\" (il Fenduro parte nella sua cartella)");
    return Nothing{};
  }
  auto claude = find_program(ctx, "claude", home);
  if (!claude) return fail("Claude Code non trovato.");
  RunSpec spec;
  spec.program = ctx.programs.osascript;
  spec.args = {"-e", terminal_script("cd " + shell_quote(folder.value()) + " && " +
                                     shell_quote(*claude))};
  return launch(spec);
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
  return launch(spec);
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
  return launch(spec);
}

}  // namespace fq
