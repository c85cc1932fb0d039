// Installing Claude Code and opening its sign-in.
#pragma once

#include <string>

#include "context.h"
#include "result.h"

namespace fq {

Result<std::string> installa_claude(const Context& ctx);
Result<std::string> login_claude(const Context& ctx);

}  // namespace fq
