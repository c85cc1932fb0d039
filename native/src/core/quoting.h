// Quoting for shell command lines and AppleScript string literals.
#pragma once

#include <string>
#include <string_view>

namespace fq {

// The text as one word for a POSIX shell (sh, bash, zsh) and for fish alike:
// runs of ordinary characters between single quotes, and outside them each
// quote written as \' and each backslash as \\. Inside single quotes fish
// reads those two pairs as escapes where the POSIX shells read them as they
// stand, so neither character may appear inside the quotes. The empty text
// is ''.
std::string shell_quote(std::string_view text);

// "text" as an AppleScript string literal: \ and " preceded by a backslash.
std::string applescript_string(std::string_view text);

// The Terminal script that runs `command` once, in one window: with
// Terminal already running, in a new window; started cold, in the window
// Terminal opens by itself, once its shell has started (a new window
// besides it would make two, and a command typed while the shell is still
// starting can lose its first characters).
std::string terminal_script(std::string_view command);

}  // namespace fq
