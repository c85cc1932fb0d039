// The two reports about the machine: `ambiente` and `questo_mac`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context.h"

namespace fq {

struct EnvReport {
  bool secco = false;
  std::string macos;
  std::string home;
  std::string cartella_proposta;
  std::optional<std::string> node;
  bool node_ok = false;
  std::string node_origine;
  std::optional<std::string> claude;
  std::optional<bool> login;
  std::string versione_app;
  std::optional<std::uint8_t> passo_iniziale;
  std::optional<std::string> auto_;  // key "auto"
};

// The twelve keys, in order, every one present.
nlohmann::ordered_json to_json(const EnvReport& report);

EnvReport ambiente(const Context& ctx);

// Strict unsigned 8-bit parse: optional single '+', then digits, at most 255.
std::optional<std::uint8_t> parse_passo(std::string_view text);

// The architecture of the running slice of the installer (a universal Mac
// program holds one of each, and the system picks one).
enum class Arch { x86_64, arm64 };
#if defined(__aarch64__) || defined(__arm64__)
inline constexpr Arch kCompiledArch = Arch::arm64;
#else
inline constexpr Arch kCompiledArch = Arch::x86_64;
#endif

// The processor part of the machine line. An arm64 slice runs only natively
// on Apple silicon; an x86_64 slice runs on Intel, or translated by Rosetta
// when `translated` (the trimmed answer to sysctl.proc_translated) is "1".
std::string_view processor_label(Arch compiled, const std::optional<std::string>& translated);

std::string questo_mac(const Context& ctx);

}  // namespace fq
