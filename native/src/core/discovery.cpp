#include "discovery.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "files.h"
#include "process.h"
#include "switches.h"
#include "text.h"

namespace fq {

namespace {

// In dry-run mode, QRN_NASCONDI names programs that are sought only inside
// the home directory.
bool hidden(const Context& ctx, std::string_view name) {
  if (!dry_run(ctx)) return false;
  const auto list = env_utf8(ctx, "QRN_NASCONDI");
  if (!list) return false;
  std::string_view rest = *list;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view piece = trim_view(rest.substr(0, comma));
    if (!piece.empty() && piece == name) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// The bin directories of the Node versions installed by nvm, the name that
// sorts last (byte by byte) first. Entries of any kind count.
std::vector<std::string> nvm_dirs(const std::string& home) {
  std::vector<std::string> names;
  const std::string root = home + "/.nvm/versions/node";
  const Dir dir = open_dir(root);
  if (!dir) return {};
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  // The paths differ only in this one component, so comparing the names
  // as byte strings orders them component by component.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a) > std::string_view(b);
  });
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(join_path(join_path(root, n), "bin"));
  return out;
}

}  // namespace

std::optional<std::string> find_program(const Context& ctx, std::string_view name,
                                        const std::string& home) {
  const bool only_home = hidden(ctx, name);
  // Tries one candidate directory; the found path is the directory and
  // the name joined, not resolved. Only absolute directories count: a
  // relative one (a PATH entry such as "bin", or a relative HOME) would name
  // a program relative to whatever directory it is later started from, the
  // assistant's folder for Terminal, where anything could be planted.
  auto probe = [&](std::string_view dir) -> std::optional<std::string> {
    if (dir.empty() || dir.front() != '/') return std::nullopt;
    if (only_home && (home.empty() || !path_starts_with(dir, home))) return std::nullopt;
    std::string path = join_path(dir, name);
    if (is_regular_file(path)) return path;
    return std::nullopt;
  };

  // An empty home (none usable) adds no directories: "/.local/bin" is not one.
  if (!home.empty()) {
    for (const std::string& dir : {home + "/.local/bin", home + "/.npm-global/bin"}) {
      if (auto found = probe(dir)) return found;
    }
  }
  for (std::string_view dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) {
    if (auto found = probe(dir)) return found;
  }
  if (const auto path = env_utf8(ctx, "PATH")) {
    std::string_view rest = *path;
    for (;;) {
      const size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) {
        if (auto found = probe(entry)) return found;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The nvm directory is listed only when nothing earlier matched: the
  // result is the same, and most searches end before it.
  for (const std::string& dir : home.empty() ? std::vector<std::string>() : nvm_dirs(home)) {
    if (auto found = probe(dir)) return found;
  }
  return std::nullopt;
}

bool node_version_ok(std::string_view version) { return version_at_least(version, {20, 19, 3}); }

bool claude_has_auth(std::string_view version) { return version_at_least(version, {2, 1, 41}); }

std::optional<NodeFinding> find_node(const Context& ctx, const std::string& home) {
  // Only the first node found is asked; a too old or silent one is not
  // passed over for a later candidate.
  if (auto path = find_program(ctx, "node", home)) {
    auto version = ask_found(ctx, *path, {"--version"});
    if (version && node_version_ok(*version)) {
      return NodeFinding{std::move(*path), std::move(*version), "sistema"};
    }
  }

  // The Node shipped beside the executable, whatever its version.
  std::string shipped;
  if (auto over = dry_run_override(ctx, "QRN_NODE_INCORPORATO")) {
    shipped = std::move(*over);  // a missing override file does not fall back
  } else if (auto dir = ctx.exe_dir ? ctx.exe_dir() : std::nullopt) {
    shipped = join_path(*dir, "node");
  } else {
    return std::nullopt;
  }
  if (!is_regular_file(shipped)) return std::nullopt;
  auto version = ask_found(ctx, shipped, {"--version"});
  if (!version) return std::nullopt;
  return NodeFinding{std::move(shipped), std::move(*version), "incorporato"};
}

bool signed_in(const std::string& home) {
  return is_regular_file(join_path(join_path(home, ".claude"), ".credentials.json"));
}

std::string found_program_path(const Context& ctx, std::string_view program) {
  std::string path;
  const size_t slash = program.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : program.substr(0, slash);
  // A directory whose name holds a colon cannot be a PATH entry.
  if (!dir.empty() && dir.find(':') == std::string_view::npos) {
    path.append(dir);
    path += ':';
  }
  path += "/opt/homebrew/bin:/usr/local/bin:";
  const auto inherited = ctx.env("PATH");
  path += inherited && !inherited->empty() ? *inherited : std::string("/usr/bin:/bin:/usr/sbin:/sbin");
  return path;
}

std::vector<std::string> found_program_env(const Context& ctx, std::string_view program) {
  std::vector<std::string> env = ctx.environment->entries();
  auto is_path = [](const std::string& entry) { return entry.compare(0, 5, "PATH=") == 0; };
  env.erase(std::remove_if(env.begin(), env.end(), is_path), env.end());
  env.push_back("PATH=" + found_program_path(ctx, program));
  return env;
}

std::optional<std::string> ask_found(const Context& ctx, const std::string& program,
                                     const std::vector<std::string>& args) {
  const auto env = found_program_env(ctx, program);
  return tool_query(ctx, program, args, &env);
}

std::optional<std::string> claude_version(const Context& ctx, const std::string& path) {
  auto version = ask_found(ctx, path, {"--version"});
  if (!version || version->empty()) return std::nullopt;
  return version;
}

std::optional<bool> sign_in_state(const Context& ctx, const std::string& path, std::string_view version,
                                  const std::string& home) {
  if (!claude_has_auth(version)) return signed_in(home);
  const auto env = found_program_env(ctx, path);
  const auto status = tool_status(ctx, path, {"auth", "status"}, &env);
  if (!status || status->signaled) return std::nullopt;
  if (status->code == 0) return true;
  if (status->code == 1) return false;
  return std::nullopt;
}

}  // namespace fq
