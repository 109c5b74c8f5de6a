#pragma once
// Local civil time: what the clock on the wall shows at an instant, in the system's time zone or in
// any other `TimeZone`, and back from a local time to the instant it belongs to.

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

// A time zone, as far as its clock goes. Implementations must be safe to call from any thread.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  virtual LocalTime local(std::chrono::system_clock::time_point t) const = 0;
};

// The system's zone: TZ is honoured, and re-read on every call so a changed zone takes effect
// without a restart.
const TimeZone& system_time_zone();

// The local time in the system's zone.
LocalTime to_local_time(std::chrono::system_clock::time_point t);

// The instant that shows as `local` in the system's zone (its weekday is ignored); nullopt when the
// zone has no such time. Where a time occurs twice the system picks one.
std::optional<std::chrono::system_clock::time_point> from_local_time(const LocalTime& local);

// The first instant at which `zone`'s clock shows `local` (to the second; its weekday ignored) or a
// later time. Where the clock shows it twice (the hour repeated when clocks go back) that is the
// first of the two; where the clock jumps over it (the hour skipped when clocks go forward), the
// moment of the jump. nullopt only for a zone that changes its offset twice within a day or two.
std::optional<std::chrono::system_clock::time_point> first_instant_at(const TimeZone& zone,
                                                                      const LocalTime& local);

}  // namespace vyk::platform
