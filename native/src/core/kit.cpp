#include "kit.h"
// Placeholder until the kit client runner lands.
namespace fq {
std::optional<KitStamp> read_stamp(std::string_view) { return std::nullopt; }
bool is_official_client(std::string_view) { return false; }
Result<std::string> locate_kit_client(const Context&) { return fail("Comando non ancora disponibile."); }
Result<std::string> motore_kit(const Context&, const std::string&) { return fail("Comando non ancora disponibile."); }
Result<KitResult> esegui_kit(const Context&, const std::string&, const std::vector<std::string>&) { return fail("Comando non ancora disponibile."); }
}  // namespace fq
