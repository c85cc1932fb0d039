#include "pairing.h"
// Placeholder until the pairing code lands.
namespace fq {
std::string pairing_code(timespec) { return "000000"; }
std::string codice_telegram(const Context&) { return "000000"; }
}  // namespace fq
