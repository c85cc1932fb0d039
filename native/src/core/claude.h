// Installing Claude Code and opening its sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context.h"
#include "result.h"

namespace fq {

// The refusal to install on a macOS older than Claude Code accepts (13), for
// the `sw_vers -productVersion` answer; nothing for a newer one or an
// unknown one (empty).
std::optional<std::string> macos_refusal(std::string_view macos);

Result<std::string> installa_claude(const Context& ctx);
Result<std::string> login_claude(const Context& ctx);

}  // namespace fq
