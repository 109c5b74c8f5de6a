#pragma once
// The timetable rules of queue schedules, kept apart from the scheduler task so that they can be
// checked against any local time: when a start or stop fires, and on which days a schedule holds.
// A trigger fires once per queue, label and local minute; `last_trigger` remembers the last one.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace vyk {

// The local time of one scheduler pass, in the forms the rules compare.
struct LocalStamp {
  std::string stamp;     // "%Y-%m-%d %H:%M"
  std::string today;     // "%Y-%m-%d"
  unsigned weekday = 0;  // 0 = Monday .. 6 = Sunday
  unsigned hour = 0;
  unsigned minute = 0;
};

LocalStamp make_local_stamp(const platform::LocalTime& local);

// A time of day written "%H:%M" (hour 0..23, minute 0..59, the whole text used, surrounding
// white space ignored); nullopt when it does not read that way.
struct HourMinute {
  unsigned hour = 0;
  unsigned minute = 0;
};
std::optional<HourMinute> parse_schedule_time(std::string_view text);

// The new `last_trigger` text when the schedule time `time` fires now, else nullopt.
std::optional<std::string> schedule_trigger(const std::optional<std::string>& time,
                                            std::string_view label, const LocalStamp& now,
                                            const std::optional<std::string>& last_trigger);

// Whether a timetable applies today: a non-empty `once_date` must equal today; otherwise no day
// flag set means every day.
bool schedule_day_matches(const std::optional<std::string>& once_date,
                          const std::array<bool, 7>& days, const LocalStamp& now);

}  // namespace vyk
