// The six-character pairing code of `codice_telegram`.
#pragma once

#include <ctime>
#include <string>

#include "context.h"

namespace fq {

// The code for one clock reading (before the epoch: seed 1).
std::string pairing_code(timespec now);

std::string codice_telegram(const Context& ctx);

}  // namespace fq
