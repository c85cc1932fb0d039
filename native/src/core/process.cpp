#include "process.h"
// Placeholder until the process runner lands.
namespace fq {
std::string system_error_text(int err) { return "errore (os error " + std::to_string(err) + ")"; }
Result<Finished> run_program(const RunSpec&) { return fail("Comando non ancora disponibile."); }
std::optional<std::string> tool_query(const std::string&, const std::vector<std::string>&) { return std::nullopt; }
std::string install_failure_message(const Finished&) { return "errore sconosciuto"; }
KitResult kit_result(const Finished&) { return {}; }
Result<Nothing> launch(const RunSpec&) { return fail("Comando non ancora disponibile."); }
}  // namespace fq
