#pragma once
// The engine's one back-off: the n-th retry in a row waits min(500 ms x 2^min(n, 6), 30 s), that is
// 1, 2, 4, 8 and 16 seconds and then 30 seconds. A retry is allowed only while n < max_retries; a
// success resets n.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace vyk {

inline std::chrono::milliseconds retry_delay(std::uint32_t n) {
  const std::uint32_t doublings = std::min<std::uint32_t>(n, 6);
  const std::chrono::milliseconds delay(500LL << doublings);
  return std::min(delay, std::chrono::milliseconds(30'000));
}

// A duration as the logs write it: "1s", "30s", "250ms", "1.5s".
std::string format_duration(std::chrono::milliseconds d);

}  // namespace vyk
