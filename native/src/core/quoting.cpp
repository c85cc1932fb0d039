#include "quoting.h"

namespace fq {

std::string shell_quote(std::string_view text) {
  if (text.empty()) return "''";
  std::string out;
  out.reserve(text.size() + 2);
  bool open = false;
  for (char c : text) {
    const bool special = c == '\'' || c == '\\';
    if (special == open) {  // a quote to close before a special, or to open after one
      out += '\'';
      open = !open;
    }
    if (special) out += '\\';
    out += c;
  }
  if (open) out += '\'';
  return out;
}

std::string applescript_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string terminal_script(std::string_view command) {
  // `is running` asks without launching Terminal; inside the tell block it
  // would already have been launched. The waits are bounded (5 s each): a
  // Terminal set to open no window at start, or a shell that stays busy,
  // gets the command in a new window as when Terminal was running.
  return "set fenduroCommand to " + applescript_string(command) +
         "\n"
         "set terminalWasRunning to application \"Terminal\" is running\n"
         "tell application \"Terminal\"\n"
         "activate\n"
         "if terminalWasRunning then\n"
         "do script fenduroCommand\n"
         "else\n"
         "repeat 50 times\n"
         "if (count of windows) > 0 then exit repeat\n"
         "delay 0.1\n"
         "end repeat\n"
         "if (count of windows) > 0 then\n"
         "repeat 50 times\n"
         "if not (busy of selected tab of window 1) then exit repeat\n"
         "delay 0.1\n"
         "end repeat\n"
         "do script fenduroCommand in window 1\n"
         "else\n"
         "do script fenduroCommand\n"
         "end if\n"
         "end if\n"
         "end tell";
}

}  // namespace fq
