// The environment switches: home directory, dry-run mode and the dry-run
// override lookup. Every value is read afresh at each call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context.h"

namespace fq {

// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_utf8(const Context& ctx, std::string_view name);

// HOME when set and valid UTF-8 (empty included), otherwise "/tmp".
std::string home_dir(const Context& ctx);

// True only when QRN_INSTALLER_DRY_RUN is exactly "1".
bool dry_run(const Context& ctx);

// In dry-run mode only: the variable's value, untrimmed, unless it is unset,
// not UTF-8 or blank.
std::optional<std::string> dry_run_override(const Context& ctx, std::string_view name);

}  // namespace fq
