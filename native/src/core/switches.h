// The environment switches: home directory, dry-run mode and the dry-run
// override lookup. Every value is read afresh at each call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context.h"
#include "result.h"

namespace fq {

// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_utf8(const Context& ctx, std::string_view name);

// The user's home directory: HOME, or the account's home from the user
// database when HOME is unset or empty. Either must be valid UTF-8, an
// absolute path to an existing directory (links followed) that not everyone
// may write: programs are sought there and the install writes there, so a
// directory any user can fill (/tmp) is never taken. A HOME that is set but
// unusable does not fall back to the account's: the caller chose it (a
// dry run's throw-away home), and another would be touched in its place.
// Failure: an Italian message that says why, for the commands that need a
// home; the reports use "" for it.
Result<std::string> home_dir(const Context& ctx);

// True only when QRN_INSTALLER_DRY_RUN is exactly "1".
bool dry_run(const Context& ctx);

// In dry-run mode only: the variable's value, untrimmed, unless it is unset,
// not UTF-8 or blank.
std::optional<std::string> dry_run_override(const Context& ctx, std::string_view name);

}  // namespace fq
