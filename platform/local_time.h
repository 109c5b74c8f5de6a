#pragma once
// Local civil time from the system time zone (TZ is honoured, and re-read on every call so a
// changed zone takes effect without a restart).

#include <chrono>
#include <optional>

namespace vyk::platform {

struct LocalTime {
  int year = 1970;
  unsigned month = 1;    // 1..12
  unsigned day = 1;      // 1..31
  unsigned hour = 0;     // 0..23
  unsigned minute = 0;   // 0..59
  unsigned second = 0;   // 0..60
  unsigned weekday = 3;  // 0 = Monday .. 6 = Sunday
};

LocalTime to_local_time(std::chrono::system_clock::time_point t);

// The instant that shows as `local` (its weekday is ignored); nullopt when the zone has no such
// time. Where a time occurs twice the system picks one.
std::optional<std::chrono::system_clock::time_point> from_local_time(const LocalTime& local);

}  // namespace vyk::platform
