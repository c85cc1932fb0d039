// Small helpers shared by the benchmark drivers.
#pragma once

#include <algorithm>
#include <ctime>
#include <vector>

namespace fqbench {

// Seconds on the monotonic clock.
inline double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The median of the rounds; 0 for no rounds.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  if (n == 0) return 0;
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace fqbench
