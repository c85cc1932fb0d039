#include "pairing.h"

#include <cstdint>

namespace fq {

std::string pairing_code(timespec now) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // Nanoseconds since the epoch, wrapping on overflow; 1 before the epoch.
  std::uint64_t x = 1;
  if (now.tv_sec >= 0) {
    x = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  }
  std::string code;
  code.reserve(6);
  for (int i = 0; i < 6; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    code += kAlphabet[x & 31];
  }
  return code;
}

std::string codice_telegram(const Context& ctx) {
  timespec now{};
  if (ctx.clock) {
    now = ctx.clock();
  } else {
    clock_gettime(CLOCK_REALTIME, &now);
  }
  return pairing_code(now);
}

}  // namespace fq
