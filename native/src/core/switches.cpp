#include "switches.h"

#include <sys/stat.h>

#include "text.h"

namespace fq {

std::optional<std::string> env_utf8(const Context& ctx, std::string_view name) {
  auto value = ctx.env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

Result<std::string> home_dir(const Context& ctx) {
  std::optional<std::string> home = ctx.env("HOME");
  const bool from_env = home && !home->empty();
  if (!from_env) {
    home = ctx.account_home ? ctx.account_home() : std::nullopt;
    if (!home || home->empty()) {
      return fail("Non trovo la tua cartella home: HOME non è impostata e il tuo account non ne indica "
                  "una. Avvia l'installer dal tuo account utente.");
    }
  }
  const std::string said = from_env ? "La cartella home indicata da HOME" : "La cartella home del tuo account";
  if (!is_valid_utf8(*home)) return fail(said + " ha un nome con caratteri non validi: non posso usarla.");
  if (home->front() != '/') return fail(said + " (" + *home + ") non è un percorso completo: non posso usarla.");
  struct stat st {};
  if (::stat(home->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(said + " (" + *home + ") non esiste o non è una cartella.");
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    return fail(said + " (" + *home + ") è scrivibile da chiunque: non la uso, perché altri utenti potrebbero "
                "metterci programmi. Avvia l'installer dal tuo account utente.");
  }
  return std::move(*home);
}

bool dry_run(const Context& ctx) {
  auto value = ctx.env("QRN_INSTALLER_DRY_RUN");
  return value && *value == "1";
}

std::optional<std::string> dry_run_override(const Context& ctx, std::string_view name) {
  if (!dry_run(ctx)) return std::nullopt;
  auto value = env_utf8(ctx, name);
  if (!value || is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace fq
