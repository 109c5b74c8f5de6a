#pragma once
// The timetable of a queue: when its start and its stop fire. Kept apart from the scheduler task so
// that the rules can be checked against any clock and any time zone.
//
// A schedule's start and stop are times of day, in force on the days its flags or its one date
// allow. One firing of a trigger, an occurrence, is its time on one local date, and it happens at
// one instant: the first at which the clock shows that time. So where clocks go back and a time of
// day comes twice, the trigger fires the first time only; where they go forward over it, it fires
// at the moment of the jump. A stop belongs to the window that the schedule's start began: it is
// in force when that start's day is, so a window begun on Monday 23:59 ends on Tuesday 00:01 even
// when only Monday is set. A stop at the start's own time ends the window begun the day before, and
// comes before the start.
//
// A pass of the scheduler that falls into the minute of an occurrence fires it, once: the queue's
// `last_trigger` names the last occurrence that fired ("%Y-%m-%d %H:%M start" or "... stop", the
// local date and the scheduled time, a form files of older versions share), and an occurrence fires
// only while that stamp names neither it nor one after it by less than a day, which it can only do
// when the clock was set back over it. A stamp further ahead is left by a clock that was badly
// wrong and blocks nothing. Occurrences that no pass met (the program was not running, the clock
// jumped over them) are not made up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records/queue.h"
#include "platform/local_time.h"

namespace vyk {

// A time of day written "%H:%M" (hour 0..23, minute 0..59, the whole text used, surrounding
// white space ignored); nullopt when it does not read that way.
struct HourMinute {
  unsigned hour = 0;
  unsigned minute = 0;
  auto operator<=>(const HourMinute&) const = default;
};
std::optional<HourMinute> parse_schedule_time(std::string_view text);

// In the order of two triggers at the same time: the stop ends the earlier window first.
enum class TriggerLabel : std::uint8_t { Stop, Start };
std::string_view to_string(TriggerLabel label);

// One firing of a schedule's start or stop.
struct Occurrence {
  TriggerLabel label = TriggerLabel::Start;
  // The local date whose clock time it is, and that time.
  std::chrono::sys_days date;
  HourMinute time;
  // The day of the window it begins or ends, whose day flags and date decide whether it fires.
  std::chrono::sys_days window_day;
  // When it happens.
  std::chrono::system_clock::time_point instant;
};

// The occurrence of the schedule's `label` trigger that the minute of `now` belongs to: nullopt
// when the trigger has no time that reads as one, none of its occurrences happens within this
// minute, or its window's day is not a day of the timetable. Every decision of the scheduler about
// a start or a stop, and every stamp it keeps, is of an occurrence this gives.
std::optional<Occurrence> occurrence_at(const Schedule& schedule, TriggerLabel label,
                                        std::chrono::system_clock::time_point now,
                                        const platform::TimeZone& zone);

// The `last_trigger` text that names the occurrence.
std::string trigger_stamp(const Occurrence& occurrence);

// Whether `last_trigger` tells that the occurrence fired already (see above).
bool fired_already(const Occurrence& occurrence, const std::optional<std::string>& last_trigger);

// What a pass of the scheduler does with the schedule at `now`: the earliest of the occurrences
// of its stop and its start that this minute belongs to and that have not fired; the next pass
// fires the other. Whether the schedule is enabled is the caller's to check.
std::optional<Occurrence> due_trigger(const Schedule& schedule,
                                      const std::optional<std::string>& last_trigger,
                                      std::chrono::system_clock::time_point now,
                                      const platform::TimeZone& zone);

}  // namespace vyk
