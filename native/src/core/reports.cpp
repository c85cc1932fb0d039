#include "reports.h"

#include <unistd.h>

#include "discovery.h"
#include "process.h"
#include "settings.h"
#include "switches.h"
#include "sys/sys.h"

namespace fq {

namespace {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::ordered_json to_json(const EnvReport& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["secco"] = r.secco;
  j["macos"] = r.macos;
  j["home"] = r.home;
  j["cartella_proposta"] = r.cartella_proposta;
  j["node"] = or_null(r.node);
  j["node_ok"] = r.node_ok;
  j["node_origine"] = r.node_origine;
  j["claude"] = or_null(r.claude);
  j["login"] = or_null(r.login);
  j["versione_app"] = r.versione_app;
  j["passo_iniziale"] = r.passo_iniziale ? nlohmann::ordered_json(static_cast<int>(*r.passo_iniziale))
                                         : nlohmann::ordered_json(nullptr);
  j["auto"] = or_null(r.auto_);
  return j;
}

std::optional<std::uint8_t> parse_passo(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

EnvReport ambiente(const Context& ctx) {
  EnvReport r;
  // Without a usable home the report still answers: no home, no proposed
  // folder, and programs sought only outside a home.
  auto home = home_dir(ctx);
  if (home.ok()) r.home = std::move(home.value());

  if (auto node = find_node(ctx, r.home)) {
    r.node = std::move(node->version);
    r.node_ok = true;
    r.node_origine = std::move(node->origin);
  } else if (auto path = find_program(ctx, "node", r.home)) {
    // A Node that is too old is still shown with its version.
    r.node = ask_found(ctx, *path, {"--version"});
  }

  if (auto path = find_program(ctx, "claude", r.home)) {
    if (auto version = claude_version(ctx, *path)) {
      if (!r.home.empty()) r.login = sign_in_state(ctx, *path, *version, r.home);
      r.claude = std::move(version);
    }
  }

  if (auto macos = tool_query(ctx, ctx.programs.sw_vers, {"-productVersion"})) r.macos = std::move(*macos);
  r.secco = dry_run(ctx);
  if (!r.home.empty()) r.cartella_proposta = r.home + "/Fenduro QUARN";
  r.versione_app = settings::kVersion;
  if (dry_run(ctx)) {
    if (auto passo = env_utf8(ctx, "QRN_PASSO")) r.passo_iniziale = parse_passo(*passo);
  }
  if (dry_run(ctx)) r.auto_ = env_utf8(ctx, "QRN_AUTO");
  return r;
}

std::string_view processor_label(Arch compiled, const std::optional<std::string>& translated) {
  if (compiled == Arch::arm64) return "Apple Silicon (app arm64)";
  return (translated && *translated == "1") ? "Apple Silicon con Rosetta (app x86_64)" : "Intel (x86_64)";
}

std::string questo_mac(const Context& ctx) {
  std::optional<std::string> translated;
  if (kCompiledArch == Arch::x86_64) translated = tool_query(ctx, ctx.programs.sysctl, {"-in", "sysctl.proc_translated"});
  std::string line = "Questo Mac: ";
  line += processor_label(kCompiledArch, translated);

  const auto home_found = home_dir(ctx);
  const std::string home = home_found.ok() ? home_found.value() : std::string();
  if (auto node = find_node(ctx, home)) {
    const auto arch = ask_found(ctx, node->path, {"-p", "process.arch"});
    line += " \xC2\xB7 Node ";
    line += node->version;
    line += ' ';
    line += node->origin;
    line += " (";
    line += arch ? *arch : std::string("?");
    line += ')';
  } else {
    line += " \xC2\xB7 Node non trovato";
  }

  if (dry_run(ctx)) {
    const std::string copy = line + "\n";
    // Standard error may be gone: the line is still returned.
    (void)sys::write_all(STDERR_FILENO, copy.data(), copy.size());
  }
  return line;
}

}  // namespace fq
