#include "switches.h"

#include "text.h"

namespace fq {

std::optional<std::string> env_utf8(const Context& ctx, std::string_view name) {
  auto value = ctx.env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string home_dir(const Context& ctx) {
  auto home = env_utf8(ctx, "HOME");
  return home ? std::move(*home) : std::string("/tmp");
}

bool dry_run(const Context& ctx) {
  auto value = ctx.env("QRN_INSTALLER_DRY_RUN");
  return value && *value == "1";
}

std::optional<std::string> dry_run_override(const Context& ctx, std::string_view name) {
  if (!dry_run(ctx)) return std::nullopt;
  auto value = env_utf8(ctx, name);
  if (!value || is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace fq
