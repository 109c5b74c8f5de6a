#include "engine/manager/timetable.h"

#include <fmt/format.h>

#include "engine/core/text.h"

namespace vyk {

namespace {

// One or two decimal digits, as the "%H" and "%M" fields read them.
std::optional<unsigned> read_field(std::string_view& s) {
  unsigned value = 0;
  std::size_t used = 0;
  while (used < s.size() && used < 2 && s[used] >= '0' && s[used] <= '9') {
    value = value * 10 + static_cast<unsigned>(s[used] - '0');
    ++used;
  }
  if (used == 0) return std::nullopt;
  s.remove_prefix(used);
  return value;
}

}  // namespace

LocalStamp make_local_stamp(const platform::LocalTime& local) {
  LocalStamp out;
  out.today = fmt::format("{:04}-{:02}-{:02}", local.year, local.month, local.day);
  out.stamp = fmt::format("{} {:02}:{:02}", out.today, local.hour, local.minute);
  out.weekday = local.weekday;
  out.hour = local.hour;
  out.minute = local.minute;
  return out;
}

std::optional<HourMinute> parse_schedule_time(std::string_view text) {
  std::string_view s = trim_ascii_whitespace(text);
  const auto hour = read_field(s);
  if (!hour || s.empty() || s.front() != ':') return std::nullopt;
  s.remove_prefix(1);
  const auto minute = read_field(s);
  if (!minute || !s.empty() || *hour > 23 || *minute > 59) return std::nullopt;
  return HourMinute{*hour, *minute};
}

std::optional<std::string> schedule_trigger(const std::optional<std::string>& time,
                                            std::string_view label, const LocalStamp& now,
                                            const std::optional<std::string>& last_trigger) {
  if (!time) return std::nullopt;
  const auto parsed = parse_schedule_time(*time);
  if (!parsed || parsed->hour != now.hour || parsed->minute != now.minute) return std::nullopt;
  std::string candidate = fmt::format("{} {}", now.stamp, label);
  if (last_trigger && *last_trigger == candidate) return std::nullopt;
  return candidate;
}

bool schedule_day_matches(const std::optional<std::string>& once_date,
                          const std::array<bool, 7>& days, const LocalStamp& now) {
  if (once_date && !once_date->empty()) return *once_date == now.today;
  bool any = false;
  for (bool d : days) any = any || d;
  return !any || (now.weekday < days.size() && days[now.weekday]);
}

}  // namespace vyk
