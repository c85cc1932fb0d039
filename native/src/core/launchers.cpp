#include "launchers.h"
// Placeholder until the launchers land.
namespace fq {
Result<Nothing> apri_fenduro(const Context&, const std::string&) { return fail("Comando non ancora disponibile."); }
Result<Nothing> apri_cartella(const Context&, const std::string&) { return fail("Comando non ancora disponibile."); }
Result<Nothing> apri_link(const Context&, const std::string&) { return fail("Comando non ancora disponibile."); }
}  // namespace fq
