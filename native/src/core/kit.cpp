#include "kit.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "discovery.h"
#include "files.h"
#include "folder.h"
#include "settings.h"
#include "switches.h"
#include "text.h"

namespace fq {

namespace {

constexpr std::string_view kStampPrefix = "const TIMBRO = ";

bool is_allowed_command(const std::string& name) {
  return name == "stato" || name == "aggiorna" || name == "ripristina" || name == "motore-config";
}

// The folder's own kit.mjs when it is the official client, else the
// application's: a client that differs from the shipped one is never run,
// and never named as the one that will run.
Result<std::string> client_for_folder(const Context& ctx, const std::string& folder) {
  std::string own = join_path(folder, "kit.mjs");
  if (is_official_client(ctx, own)) return own;
  return locate_kit_client(ctx);
}

}  // namespace

std::optional<KitStamp> read_stamp(std::string_view text) {
  std::optional<std::string_view> line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view candidate = text.substr(start, end - start);
    if (candidate.substr(0, kStampPrefix.size()) == kStampPrefix) {
      line = candidate;
      break;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  if (!line) return std::nullopt;
  std::string_view rest = *line;
  while (rest.substr(0, kStampPrefix.size()) == kStampPrefix) rest.remove_prefix(kStampPrefix.size());
  if (is_blank(rest)) {
    rest = {};
  } else {
    std::string_view trimmed = trim_view(rest);
    rest = rest.substr(0, static_cast<size_t>(trimmed.data() + trimmed.size() - rest.data()));
  }
  while (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);

  const auto value = nlohmann::json::parse(rest, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto server = value.find("server");
  if (server == value.end() || !server->is_string()) return std::nullopt;
  KitStamp stamp;
  stamp.server = server->get<std::string>();
  while (!stamp.server.empty() && stamp.server.back() == '/') stamp.server.pop_back();
  auto prova = value.find("prova");
  stamp.prova = prova != value.end() && prova->is_boolean() && prova->get<bool>();
  return stamp;
}

Result<std::string> locate_kit_client(const Context& ctx) {
  if (auto over = dry_run_override(ctx, "QRN_KIT_CLIENT")) {
    if (!is_regular_file(*over)) return fail("QRN_KIT_CLIENT non trovato: " + *over);
    return *over;
  }
  auto res = ctx.resource_dir();
  if (!res.ok()) return fail(res.error());
  std::string path = join_path(res.value(), "resources/kit.mjs");
  if (!is_regular_file(path)) return fail("client kit.mjs non trovato in " + path);
  return path;
}

bool is_official_client(const Context& ctx, const std::string& path) {
  auto official = locate_kit_client(ctx);
  if (!official.ok()) return false;
  const auto shipped = read_whole_file(official.value());
  if (shipped.error != 0) return false;
  // One byte more than the shipped client tells a longer file without
  // reading all of it.
  const auto candidate = read_whole_file(path, shipped.bytes.size() + 1);
  return candidate.error == 0 && candidate.bytes == shipped.bytes;
}

Result<std::string> motore_kit(const Context& ctx, const std::string& cartella) {
  auto folder = checked_folder(ctx, cartella);
  if (!folder.ok()) return fail(folder.error());
  auto client = client_for_folder(ctx, folder.value());
  if (!client.ok()) return fail(client.error());
  auto text = read_whole_file(client.value());
  if (text.error == kNotRegularFile) return fail(file_error_text(client.value(), text.error));
  if (text.error != 0) return fail("client kit.mjs: " + system_error_text(text.error));
  if (!is_valid_utf8(text.bytes)) return fail("client kit.mjs: " + system_error_text(EILSEQ));
  auto stamp = read_stamp(text.bytes);
  if (!stamp) return fail("timbro del client non leggibile");
  return stamp->prova ? stamp->server + " (client di prova)" : stamp->server;
}

Result<KitResult> esegui_kit(const Context& ctx, const std::string& cartella,
                             const std::vector<std::string>& argomenti) {
  auto folder = checked_folder(ctx, cartella);
  if (!folder.ok()) return fail(folder.error());
  const auto home = home_dir(ctx);
  if (!home.ok()) return fail(home.error());
  if (!is_directory(folder.value())) return fail("La cartella non esiste ancora.");
  if (argomenti.empty() || !is_allowed_command(argomenti.front())) {
    return fail("Comando del kit non permesso: " + (argomenti.empty() ? std::string() : argomenti.front()));
  }
  auto node = find_node(ctx, home.value());
  if (!node) return fail("Node.js non trovato, né sul Mac né dentro l'app.");
  auto client = client_for_folder(ctx, folder.value());
  if (!client.ok()) return fail(client.error());

  RunSpec spec;
  spec.program = node->path;
  spec.args.push_back(client.value());
  spec.args.insert(spec.args.end(), argomenti.begin(), argomenti.end());
  spec.cwd = folder.value();
  std::vector<std::string> env;
  for (const std::string& entry : ctx.environment->entries()) {
    std::string_view name(entry);
    name = name.substr(0, name.find('='));
    if (name == "HOME" || name == "NO_COLOR" || name == "NODE_OPTIONS" || name == "PATH" ||
        name.substr(0, 4) == "KIT_") {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("PATH=" + found_program_path(ctx, node->path));
  env.push_back("HOME=" + home.value());
  env.push_back("NO_COLOR=1");
  spec.env = std::move(env);
  // A client that writes without end is read to its end all the same (the
  // call waits for it, as for any client), but only the start is kept.
  spec.keep_at_most = kKitOutputKept;
  spec.stop = StopPolicy::of(ctx);

  auto run = run_program(spec);
  if (!run.ok()) return fail("Non riesco a lanciare il client: " + run.error());
  return kit_result(run.value());
}

}  // namespace fq
