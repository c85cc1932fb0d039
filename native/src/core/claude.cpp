#include "claude.h"
// Placeholder until the install and sign-in land.
namespace fq {
Result<std::string> installa_claude(const Context&) { return fail("Comando non ancora disponibile."); }
Result<std::string> login_claude(const Context&) { return fail("Comando non ancora disponibile."); }
}  // namespace fq
