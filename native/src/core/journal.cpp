#include "journal.h"
// Placeholder until the journal lands.
namespace fq {
std::string local_timestamp(const Context&) { return {}; }
void journal_write(const Context&, std::string_view) {}
}  // namespace fq
