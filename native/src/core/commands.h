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

// The deepest nesting of arrays and objects a message may have. A call
// needs three levels (message, arguments, a list of texts); the bound keeps
// every walk over a decoded value (copy, dump, comparison, all recursive)
// far from the stack's end.
inline constexpr size_t kDeepestNesting = 32;

// The JSON value of a message's text, or a discarded value when the text is
// not JSON or nests deeper than kDeepestNesting. The depth is measured on
// the text before anything is built.
nlohmann::json decode_json(std::string_view text);

// Looks the name up, decodes the arguments by key in the table's order and
// runs the command. Unknown names and missing or mistyped arguments, and
// texts holding a NUL character (which every path and program argument
// would cut short), are refused before any command body runs.
Answer dispatch(const Context& ctx, std::string_view name, const nlohmann::json& args);

// The registered names, in table order.
const std::vector<std::string_view>& command_names();

}  // namespace fq
