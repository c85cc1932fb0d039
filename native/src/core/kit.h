// The kit client: its location, its stamp, `motore_kit` and `esegui_kit`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "process.h"
#include "result.h"

namespace fq {

struct KitStamp {
  std::string server;  // trailing slashes removed
  bool prova = false;
};

std::optional<KitStamp> read_stamp(std::string_view client_text);

// The application's own client: QRN_KIT_CLIENT (dry-run) or resources/kit.mjs.
Result<std::string> locate_kit_client(const Context& ctx);

// True when the file at `path` (links followed) is a regular file holding
// exactly the bytes of the application's own client (locate_kit_client).
// Only that client is official: a stamp line can head any code, so nothing
// short of the whole content tells the shipped client from another.
bool is_official_client(const Context& ctx, const std::string& path);

Result<std::string> motore_kit(const Context& ctx, const std::string& cartella);

Result<KitResult> esegui_kit(const Context& ctx, const std::string& cartella,
                             const std::vector<std::string>& argomenti);

}  // namespace fq
