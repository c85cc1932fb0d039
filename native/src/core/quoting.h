// Quoting for shell command lines and AppleScript string literals.
#pragma once

#include <string>
#include <string_view>

namespace fq {

// 'text' for a POSIX shell, each ' written as '\''.
std::string shell_quote(std::string_view text);

// "text" as an AppleScript string literal: \ and " preceded by a backslash.
std::string applescript_string(std::string_view text);

// The four-line Terminal script that runs `command` in a new window.
std::string terminal_script(std::string_view command);

}  // namespace fq
