// fenduro-call: sends one command through the installer's command table and
// prints one line of JSON, {"ok":RESULT} or {"err":"MESSAGE"}; exit 0 or 1.
//
//   fenduro-call [--programs DIR] [--resources DIR] [--exe-dir DIR]
//                [--pick PATH] NAME [JSON-ARGS]
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "context.h"

namespace {

int usage() {
  std::cerr << "uso: fenduro-call [--programs DIR] [--resources DIR] [--exe-dir DIR] "
               "[--pick PATH] NOME [ARGOMENTI-JSON]\n";
  return 2;
}

void print(const nlohmann::ordered_json& line) {
  std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  fq::Context ctx = fq::make_default_context();
  std::optional<std::string> pick;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view opt = argv[i];
    if (opt.size() < 2 || opt.substr(0, 2) != "--") break;
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (opt == "--programs") {
      ctx.programs = fq::Programs::under(value);
    } else if (opt == "--resources") {
      ctx.resource_dir = [value]() -> fq::Result<std::string> { return value; };
    } else if (opt == "--exe-dir") {
      ctx.exe_dir = [value]() -> std::optional<std::string> { return value; };
    } else if (opt == "--pick") {
      pick = value;
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  const std::string name = argv[i++];
  nlohmann::json args = nlohmann::json::object();
  if (i < argc) {
    args = nlohmann::json::parse(argv[i++], nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "fenduro-call: argomenti JSON non validi\n";
      return 2;
    }
  }
  if (i < argc) return usage();
  ctx.pick_folder = [pick](const std::string&) { return pick; };

  const fq::Answer answer = fq::dispatch(ctx, name, args);
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  if (answer.ok()) {
    line["ok"] = answer.value();
  } else {
    line["err"] = answer.error();
  }
  print(line);
  return answer.ok() ? 0 : 1;
}
