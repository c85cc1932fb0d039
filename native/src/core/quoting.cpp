#include "quoting.h"
// Placeholder until the quoting helpers land.
namespace fq {
std::string shell_quote(std::string_view t) { return std::string(t); }
std::string applescript_string(std::string_view t) { return std::string(t); }
std::string terminal_script(std::string_view c) { return std::string(c); }
}  // namespace fq
