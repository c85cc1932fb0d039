// Opening the assistant in Terminal, the folder in Finder and the help links.
#pragma once

#include <string>

#include "context.h"
#include "result.h"

namespace fq {

// Runs `shell_command` in a new Terminal window, through osascript, and
// waits for osascript. Failure: the system error text when osascript cannot
// start; when it fails, an Italian sentence on what to do (for Apple Events
// the Mac refused, where to allow them) followed by what osascript said.
Result<Nothing> run_in_terminal(const Context& ctx, const std::string& shell_command);

Result<Nothing> apri_fenduro(const Context& ctx, const std::string& cartella);
Result<Nothing> apri_cartella(const Context& ctx, const std::string& cartella);
Result<Nothing> apri_link(const Context& ctx, const std::string& url);

}  // namespace fq
