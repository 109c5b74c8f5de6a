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

// The wait before the n-th attempt in a row (from 1) of something that found the process out of
// file descriptors (EngineError::is_out_of_descriptors): short, since descriptors free up as
// soon as any transfer closes one, growing from 100 ms to 2 s, and spread at random over its
// second half so that many downloads waiting together do not all try again at one instant.
std::chrono::milliseconds descriptor_wait(std::uint32_t n);

// A duration as the logs write it: "1s", "30s", "250ms", "1.5s".
std::string format_duration(std::chrono::milliseconds d);

}  // namespace vyk
