#include "context.h"

#include <unistd.h>

#include <cstring>

#include "files.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace fq {

Programs Programs::under(const std::string& dir) {
  auto in = [&](const std::string& path) { return join_path(dir, path.substr(path.rfind('/') + 1)); };
  Programs p;
  p.sw_vers = in(p.sw_vers);
  p.sysctl = in(p.sysctl);
  p.date = in(p.date);
  p.bash = in(p.bash);
  p.curl = in(p.curl);
  p.osascript = in(p.osascript);
  p.open = in(p.open);
  return p;
}

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* entry = *e;
    if (std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=') {
      return std::string(entry + name.size() + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string> ProcessEnvironment::entries() const {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

Context make_default_context(std::optional<std::string> exe_dir,
                             std::optional<std::string> resource_dir) {
  static const ProcessEnvironment process_environment;
  Context c;
  c.environment = &process_environment;
  c.exe_dir = [exe_dir] { return exe_dir; };
  c.resource_dir = [resource_dir]() -> Result<std::string> {
    if (resource_dir) return *resource_dir;
    return fail("impossibile trovare la cartella delle risorse dell'app");
  };
  c.pick_folder = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  c.clock = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  };
  return c;
}

}  // namespace fq
