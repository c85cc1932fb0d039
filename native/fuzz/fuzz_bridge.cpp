// The command bridge from arbitrary input: the first byte picks a command
// name (one of the twelve, or a near miss), the rest is the argument record
// as JSON, decoded as the bridge does (nesting bounded); bytes that are not
// JSON become every argument key at once. The text "@HOME@" in the input
// stands for the temporary home directory, so that inputs can reach the
// command bodies behind the folder rules.
//
// Nothing real can run: dry-run mode is on, the system programs point into a
// directory that does not exist, node and claude are hidden outside HOME and
// the shipped Node names a missing file. HOME is a temporary directory that
// is emptied after every input.
//
// Invariants: no crash, and the answer is either a result that serialises
// as JSON or one non-empty, valid UTF-8 message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "fuzz_support.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

struct World {
  fqtest::FakeEnvironment env;
  fq::Context ctx;
  std::string home;
  std::string picked;
};

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

World& world() {
  static World* w = [] {
    auto* w = new World;
    const std::string root = fqfuzz::scratch_dir();
    w->home = root + "/home";
    fs::create_directories(w->home);
    const std::string res = root + "/app";
    write(res + "/resources/starter/CLAUDE.md", "# Mappa\n\nTesto dell'utente.\n");
    write(res + "/resources/starter/note/leggimi.md", "ciao\n");
    write(res + "/resources/kit.mjs",
          "#!/usr/bin/env node\nconst TIMBRO = {\"server\":\"https://kit.fenduro.example\"};\n");
    w->env.vars = {
        {"HOME", w->home},
        {"QRN_INSTALLER_DRY_RUN", "1"},
        {"QRN_NASCONDI", "node,claude"},
        {"QRN_NODE_INCORPORATO", root + "/assente/node"},
        {"QRN_PASSO", "2"},
        {"QRN_AUTO", "tutto"},
    };
    w->ctx.environment = &w->env;
    w->ctx.programs = fq::Programs::under(root + "/assente");
    w->ctx.resource_dir = [res]() -> fq::Result<std::string> { return res; };
    w->ctx.exe_dir = []() -> std::optional<std::string> { return std::nullopt; };
    w->ctx.pick_folder = [w](const std::string&) -> std::optional<std::string> {
      if (w->picked.empty()) return std::nullopt;
      return w->picked;
    };
    w->ctx.clock = [] { return timespec{1700000000, 0}; };
    return w;
  }();
  return *w;
}

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

void empty_home(const std::string& home) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  World& w = world();
  const auto& names = fq::command_names();
  const unsigned pick = data[0] % 16;
  std::string name;
  if (pick < names.size()) {
    name = names[pick];
  } else {
    // Near misses: one letter in capitals, a trailing space, a prefix, nothing.
    name = names[data[0] % names.size()];
    switch (pick % 4) {
      case 0: name[0] = static_cast<char>(name[0] - 'a' + 'A'); break;
      case 1: name += ' '; break;
      case 2: name.pop_back(); break;
      default: name.clear(); break;
    }
  }
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  replace_all(text, "@HOME@", w.home);

  // Decoded as the bridge decodes a message: too deep counts as not JSON.
  nlohmann::json args = fq::decode_json(text);
  if (args.is_discarded()) {
    const std::string s = fq::utf8_lossy(text);
    args = {{"cartella", s}, {"nome", s}, {"telegram", s}, {"url", s},
            {"argomenti", nlohmann::json::array({s})}};
  }
  w.picked = text;

  const fq::Answer answer = fq::dispatch(w.ctx, name, args);
  if (std::getenv("FQ_FUZZ_TRACE") != nullptr) {  // for reading a reproducer
    std::fprintf(stderr, "%s %s -> %s\n", name.c_str(), args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str(),
                 answer.ok() ? answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str()
                             : ("ERR " + answer.error()).c_str());
  }
  if (answer.ok()) {
    try {
      (void)answer.value().dump();
    } catch (const nlohmann::json::exception& e) {
      fqfuzz::violated("the result does not serialise as JSON", e.what());
    }
  } else {
    FQ_CHECK(!answer.error().empty(), name);
    FQ_CHECK(fq::is_valid_utf8(answer.error()), answer.error());
  }
  empty_home(w.home);
  return 0;
}
