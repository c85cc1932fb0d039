// The Node version rule and the QRN_PASSO parser on any bytes, each against
// a reference written straight from its rule.
//
// Version rule: trim white space, drop every leading "v", split at ".", read
// each piece's leading ASCII digits as an unsigned 64-bit number (no digits or
// overflow: 0); major.minor.patch at least 20.19.3.
// QRN_PASSO: an optional single "+", then one or more ASCII digits, value at
// most 255, nothing else.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "discovery.h"
#include "fuzz_support.h"
#include "reports.h"
#include "text.h"

namespace {

uint64_t leading_number(std::string_view piece) {
  uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

bool reference_version_ok(std::string_view version) {
  std::string_view s = fq::trim_view(version);
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  uint64_t n[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = s.find('.');
    n[i] = leading_number(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  if (n[0] != 20) return n[0] > 20;
  if (n[1] != 19) return n[1] > 19;
  return n[2] >= 3;
}

std::optional<uint8_t> reference_passo(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FQ_CHECK(fq::node_version_ok(text) == reference_version_ok(text), text);
  FQ_CHECK(fq::parse_passo(text) == reference_passo(text), text);
  return 0;
}
