// The command table: the named commands, their argument decoding and
// the JSON form of their answers. The window and fenduro-call both
// dispatch through here.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context.h"
#include "result.h"

namespace fq {

using Answer = Result<nlohmann::ordered_json>;

// Looks the name up, decodes the arguments by key in the table's order and
// runs the command. Unknown names and missing or mistyped arguments are
// refused before any command body runs.
Answer dispatch(const Context& ctx, std::string_view name, const nlohmann::json& args);

// The registered names, in table order.
const std::vector<std::string_view>& command_names();

}  // namespace fq
