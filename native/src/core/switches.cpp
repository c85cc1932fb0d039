#include "switches.h"
// Placeholder until the environment switches land.
namespace fq {
std::optional<std::string> env_utf8(const Context&, std::string_view) { return std::nullopt; }
std::string home_dir(const Context&) { return "/tmp"; }
bool dry_run(const Context&) { return false; }
std::optional<std::string> dry_run_override(const Context&, std::string_view) { return std::nullopt; }
}  // namespace fq
