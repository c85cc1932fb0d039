#include "reports.h"
// Placeholder until the reports land.
namespace fq {
nlohmann::ordered_json to_json(const EnvReport&) { return nlohmann::ordered_json::object(); }
EnvReport ambiente(const Context&) { return {}; }
std::optional<std::uint8_t> parse_passo(std::string_view) { return std::nullopt; }
std::string questo_mac(const Context&) { return "Comando non ancora disponibile."; }
}  // namespace fq
