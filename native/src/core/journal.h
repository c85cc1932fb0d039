// The dry-run journal (installer-stub.log in the home directory) and the
// local timestamp.
#pragma once

#include <string>
#include <string_view>

#include "context.h"

namespace fq {

// Output of `/bin/date +%Y-%m-%dT%H:%M:%S%z`, or empty text.
std::string local_timestamp(const Context& ctx);

// Appends "<timestamp> AVREBBE ESEGUITO: <description>\n", one line whatever
// the description holds (control characters are written as visible escapes
// such as \n); never fails.
void journal_write(const Context& ctx, std::string_view description);

// Appends "<timestamp> SCRITTO: <description>\n" the same way: for what a
// dry run does write for real, so that the journal tells it apart from what
// was only simulated.
void journal_note(const Context& ctx, std::string_view description);

}  // namespace fq
