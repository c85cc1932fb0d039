// The kit stamp reader on any text, against a reference reading written
// straight from the rule: the first line (split at line feeds) that begins
// with "const TIMBRO = "; that prefix removed from its start as often as it
// repeats, then trailing white space, then every trailing semicolon; the
// rest one JSON object whose "server" is a string; trailing "/" removed from
// the address; "prova" counts only as a JSON true.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "kit.h"
#include "text.h"

namespace {

constexpr std::string_view kPrefix = "const TIMBRO = ";

std::string_view trim_end(std::string_view s) {
  const std::string_view t = fq::trim_view(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<size_t>(t.data() + t.size() - s.data()));
}

std::optional<fq::KitStamp> reference(std::string_view text) {
  std::optional<std::string_view> line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view l = text.substr(start, end - start);
    if (l.substr(0, kPrefix.size()) == kPrefix) {
      line = l;
      break;
    }
    start = end + 1;
  }
  if (!line) return std::nullopt;
  std::string_view rest = *line;
  while (rest.substr(0, kPrefix.size()) == kPrefix) rest.remove_prefix(kPrefix.size());
  rest = trim_end(rest);
  while (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);
  const nlohmann::json v = nlohmann::json::parse(rest, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto server = v.find("server");
  if (server == v.end() || !server->is_string()) return std::nullopt;
  fq::KitStamp s;
  s.server = server->get<std::string>();
  while (!s.server.empty() && s.server.back() == '/') s.server.pop_back();
  auto prova = v.find("prova");
  s.prova = prova != v.end() && prova->is_boolean() && prova->get<bool>();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = fq::read_stamp(text);
  const auto want = reference(text);
  FQ_CHECK(got.has_value() == want.has_value(), text);
  if (got) {
    FQ_CHECK(got->server == want->server, text);
    FQ_CHECK(got->prova == want->prova, text);
    FQ_CHECK(got->server.empty() || got->server.back() != '/', text);
  }
  return 0;
}
