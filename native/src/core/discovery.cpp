#include "discovery.h"
// Placeholder until tool discovery lands.
namespace fq {
std::optional<std::string> find_program(const Context&, std::string_view, const std::string&) { return std::nullopt; }
bool node_version_ok(std::string_view) { return false; }
std::optional<NodeFinding> find_node(const Context&, const std::string&) { return std::nullopt; }
bool signed_in(const std::string&) { return false; }
}  // namespace fq
