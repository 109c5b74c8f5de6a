/*
 * Picks the random wait for a retry that ran out of file descriptors and writes durations as short
 * log text.
 */
#include "engine/transfer/backoff.h"

#include <random>

#include <fmt/format.h>

namespace vyk {

std::chrono::milliseconds descriptor_wait(std::uint32_t n) {
  // n = 1 draws from 50 to 100 ms; from n = 6 on, 3200 is capped and the draw is 1000 to 2000.
  const std::uint32_t doublings = std::min<std::uint32_t>(n == 0 ? 0 : n - 1, 5);
  const std::int64_t full = std::min<std::int64_t>(100LL << doublings, 2000);
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> spread(full / 2, full);
  return std::chrono::milliseconds(spread(random));
}

std::string format_duration(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  // 1500 gives "1.500", then "1.5"; the nonzero remainder stops the stripping before the point.
  std::string s = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

}  // namespace vyk
