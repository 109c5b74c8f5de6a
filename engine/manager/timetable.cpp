/*
 * Works out which start or stop of a queue's schedule is to fire at a given moment. due_trigger
 * has occurrence_at turn each time text into an instant in the zone and check the day it counts
 * for, then drops what the last stamp shows as fired. Order is decided on integer keys made from
 * date, minute and label. trigger_stamp writes the text that read_stamp parses, so the two must
 * change together. No state is kept here: clock, zone and last stamp come from the caller.
 */
#include "engine/manager/timetable.h"

#include <fmt/format.h>

#include "engine/core/text.h"

namespace vyk {

namespace {

using std::chrono::sys_days;
using std::chrono::system_clock;

// One or two decimal digits, as the "%H" and "%M" fields read them.
std::optional<unsigned> read_field(std::string_view& s) {
  unsigned value = 0;
  std::size_t used = 0;
  // Stops after two digits, so "123" yields 12 and leaves "3" for the caller to reject.
  while (used < s.size() && used < 2 && s[used] >= '0' && s[used] <= '9') {
    value = value * 10 + static_cast<unsigned>(s[used] - '0');
    ++used;
  }
  if (used == 0) return std::nullopt;
  s.remove_prefix(used);
  return value;
}

// Exactly `width` decimal digits followed by `then` (unless it is '\0').
std::optional<unsigned> read_fixed(std::string_view& s, std::size_t width, char then) {
  // Covers the separator too, which keeps every index below in range. The view is advanced only on
  // success.
  if (s.size() < width + (then != '\0' ? 1 : 0)) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  if (then != '\0' && s[width] != then) return std::nullopt;
  s.remove_prefix(width + (then != '\0' ? 1 : 0));
  return value;
}

std::string format_date(sys_days day) {
  const std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// Whether the timetable is in force on `day`: a non-empty `once_date` must name it; otherwise no
// day flag set means every day.
bool day_in_force(const Schedule& s, sys_days day) {
  // Compared as text with the zero-padded form: "2024-03-05" can match, "2024-3-5" never does.
  if (s.once_date && !s.once_date->empty()) return *s.once_date == format_date(day);
  bool any = false;
  for (bool d : s.days) any = any || d;
  // The ISO encoding runs from 1 for Monday to 7 for Sunday, so subtracting 1 gives an index from
  // 0 to 6.
  const unsigned weekday = std::chrono::weekday{day}.iso_encoding() - 1;  // Monday = 0
  return !any || s.days[weekday];
}

// Occurrences in the order they come: by their date and time, a stop before a start at the same
// time. One day is 2 * 1440 steps.
using OccurrenceKey = std::int64_t;
constexpr OccurrenceKey kDayOfKeys = 2 * 1440;

OccurrenceKey key_of(sys_days date, HourMinute time, TriggerLabel label) {
  const std::int64_t minute = static_cast<std::int64_t>(date.time_since_epoch().count()) * 1440 +
                              time.hour * 60 + time.minute;
  // Doubling leaves the lowest bit for the label. For 00:01 on 1970-01-02 the minute is 1441, so
  // the stop gets 2882 and the start 2883.
  return minute * 2 + (label == TriggerLabel::Stop ? 0 : 1);
}

// The occurrence a stamp names; nullopt for text in any other form.
std::optional<OccurrenceKey> read_stamp(std::string_view s) {
  const auto year = read_fixed(s, 4, '-');
  const auto month = read_fixed(s, 2, '-');
  const auto day = read_fixed(s, 2, ' ');
  const auto hour = read_fixed(s, 2, ':');
  const auto minute = read_fixed(s, 2, ' ');
  if (!year || !month || !day || !hour || !minute || *hour > 23 || *minute > 59)
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(*year)},
                                        std::chrono::month{*month}, std::chrono::day{*day}};
  // Refuses dates that are not in the calendar, such as 30 February, before they are turned into a
  // day count.
  if (!ymd.ok()) return std::nullopt;
  TriggerLabel label;
  // What is left must be the label exactly, so trailing text makes the whole stamp unreadable.
  if (s == to_string(TriggerLabel::Stop)) {
    label = TriggerLabel::Stop;
  } else if (s == to_string(TriggerLabel::Start)) {
    label = TriggerLabel::Start;
  } else {
    return std::nullopt;
  }
  return key_of(sys_days{ymd}, HourMinute{*hour, *minute}, label);
}

OccurrenceKey key_of(const Occurrence& o) {
  return key_of(o.date, o.time, o.label);
}

}  // namespace

std::optional<HourMinute> parse_schedule_time(std::string_view text) {
  std::string_view s = trim_ascii_whitespace(text);
  const auto hour = read_field(s);
  if (!hour || s.empty() || s.front() != ':') return std::nullopt;
  s.remove_prefix(1);
  const auto minute = read_field(s);
  // Text left over fails here: "7:5" reads as 07:05, while "7:05:00" and "24:00" are refused.
  if (!minute || !s.empty() || *hour > 23 || *minute > 59) return std::nullopt;
  return HourMinute{*hour, *minute};
}

std::string_view to_string(TriggerLabel label) {
  return label == TriggerLabel::Stop ? "stop" : "start";
}

std::optional<Occurrence> occurrence_at(const Schedule& schedule, TriggerLabel label,
                                        system_clock::time_point now,
                                        const platform::TimeZone& zone) {
  const auto& text = label == TriggerLabel::Start ? schedule.start_time : schedule.stop_time;
  const auto time = text ? parse_schedule_time(*text) : std::nullopt;
  if (!time) return std::nullopt;

  const platform::LocalTime here = zone.local(now);
  // The local date held as a plain day count, for date arithmetic; it is not the UTC instant of
  // local midnight.
  const sys_days today{std::chrono::year{here.year} / std::chrono::month{here.month} /
                       std::chrono::day{here.day}};
  // An occurrence happens at its own clock time or, past a skipped hour, a little later: so on
  // today's date, or on yesterday's when the skip crossed midnight.
  for (const sys_days date : {today, today - std::chrono::days(1)}) {
    const std::chrono::year_month_day ymd{date};
    platform::LocalTime wanted;
    wanted.year = static_cast<int>(ymd.year());
    wanted.month = static_cast<unsigned>(ymd.month());
    wanted.day = static_cast<unsigned>(ymd.day());
    wanted.hour = time->hour;
    wanted.minute = time->minute;
    const auto instant = platform::first_instant_at(zone, wanted);
    // The minute is half open: an instant of 08:00:00 still matches at 08:00:59 but no longer at
    // 08:01:00.
    if (!instant || now < *instant || now >= *instant + std::chrono::minutes(1)) continue;

    Occurrence o{
        .label = label, .date = date, .time = *time, .window_day = date, .instant = *instant};
    if (label == TriggerLabel::Stop && schedule.start_time) {
      const auto start = parse_schedule_time(*schedule.start_time);
      // With start 22:00 and stop 06:00, the stop on Tuesday closes Monday's window, so Monday's
      // flag decides. With start 08:00 and stop 17:00 the window day stays the stop's own date.
      if (start && *start >= *time) o.window_day = date - std::chrono::days(1);
    }
    if (!day_in_force(schedule, o.window_day)) return std::nullopt;
    return o;
  }
  return std::nullopt;
}

std::string trigger_stamp(const Occurrence& o) {
  return fmt::format("{} {:02}:{:02} {}", format_date(o.date), o.time.hour, o.time.minute,
                     to_string(o.label));
}

bool fired_already(const Occurrence& occurrence, const std::optional<std::string>& last_trigger) {
  if (!last_trigger) return false;
  const auto last = read_stamp(*last_trigger);
  // A stamp that cannot be read counts as no stamp, so it holds nothing back.
  if (!last) return false;
  const OccurrenceKey key = key_of(occurrence);
  // A last stamp at Monday 08:30 blocks the start of Monday 08:00. One at Tuesday 08:00 for the
  // same label is exactly 2880 steps ahead and does not.
  return key <= *last && *last < key + kDayOfKeys;
}

std::optional<Occurrence> due_trigger(const Schedule& schedule,
                                      const std::optional<std::string>& last_trigger,
                                      system_clock::time_point now,
                                      const platform::TimeZone& zone) {
  std::optional<Occurrence> due;
  for (const TriggerLabel label : {TriggerLabel::Stop, TriggerLabel::Start}) {
    auto o = occurrence_at(schedule, label, now, zone);
    if (!o || fired_already(*o, last_trigger)) continue;
    // The lower key has to go first, because its stamp leaves the higher one unfired, whereas the
    // reverse order would make the lower one look fired. This also holds when a clock jump brings
    // two different times to the same instant.
    if (!due || key_of(*o) < key_of(*due)) due = std::move(o);
  }
  return due;
}

}  // namespace vyk
