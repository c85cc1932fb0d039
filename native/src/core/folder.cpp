#include "folder.h"
// Placeholder until the home folder commands land.
namespace fq {
Result<std::string> folder_rules(const std::string&, const std::string&, bool) { return fail("Comando non ancora disponibile."); }
Result<std::string> checked_folder(const Context&, const std::string&) { return fail("Comando non ancora disponibile."); }
std::optional<std::string> scegli_cartella(const Context&) { return std::nullopt; }
Result<std::vector<std::string>> prepara_cartella(const Context&, const std::string&, const std::string&, const std::string&) { return fail("Comando non ancora disponibile."); }
}  // namespace fq
