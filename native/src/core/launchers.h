// Opening the assistant in Terminal, the folder in Finder and the help links.
#pragma once

#include <string>

#include "context.h"
#include "result.h"

namespace fq {

Result<Nothing> apri_fenduro(const Context& ctx, const std::string& cartella);
Result<Nothing> apri_cartella(const Context& ctx, const std::string& cartella);
Result<Nothing> apri_link(const Context& ctx, const std::string& url);

}  // namespace fq
