#pragma once
// A point in time in UTC with nanosecond precision. Records keep their times this way so that a
// value read from a state file is written back with the same fraction of a second.

#include <chrono>

namespace vyk {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

inline Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace vyk
