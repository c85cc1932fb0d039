// Opening the assistant in Terminal, the folder in Finder and the help links.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "context.h"
#include "result.h"

namespace fq {

// Runs `shell_command` in a new Terminal window, through osascript, and
// waits for osascript. Failure: the system error text when osascript cannot
// start; when it fails, an Italian sentence on what to do (for Apple Events
// the Mac refused, where to allow them) followed by what osascript said.
Result<Nothing> run_in_terminal(const Context& ctx, const std::string& shell_command);

// run_in_terminal, and when that fails in any way (osascript missing, Apple
// Events refused, -1743 and -1712 included), the file `launcher()` answers
// opened in Terminal with `open -a Terminal`, which needs no Apple Events.
// Answers false when the command was typed into Terminal, true when the
// launcher was opened instead; what osascript said goes to the progress
// channel. Failure only when both ways fail: osascript's message, then
// what `open` said.
Result<bool> run_in_terminal_or_open(const Context& ctx, const std::string& shell_command,
                                     const std::function<Result<std::string>()>& launcher);

// The sentence that starts the answer of a launcher opened instead: Terminal
// did not take the installer's commands (Apple Events refused).
inline constexpr const char* kAppleEventsRefused =
    "Terminale non ha accettato i comandi di Fenduro QUARN (Apple Events rifiutati)";

// Null when the assistant was started through Apple Events; when the
// folder's launcher was opened instead, an Italian sentence that says so.
Result<std::optional<std::string>> apri_fenduro(const Context& ctx, const std::string& cartella);
Result<Nothing> apri_cartella(const Context& ctx, const std::string& cartella);
Result<Nothing> apri_link(const Context& ctx, const std::string& url);

}  // namespace fq
