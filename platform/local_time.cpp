#include "platform/local_time.h"

#include <ctime>

namespace vyk::platform {

namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

class SystemZone final : public TimeZone {
 public:
  LocalTime local(system_clock::time_point t) const override {
    const std::time_t secs = system_clock::to_time_t(t);
    tzset();
    std::tm tm{};
    localtime_r(&secs, &tm);
    LocalTime out;
    out.year = tm.tm_year + 1900;
    out.month = static_cast<unsigned>(tm.tm_mon + 1);
    out.day = static_cast<unsigned>(tm.tm_mday);
    out.hour = static_cast<unsigned>(tm.tm_hour);
    out.minute = static_cast<unsigned>(tm.tm_min);
    out.second = static_cast<unsigned>(tm.tm_sec);
    out.weekday = static_cast<unsigned>((tm.tm_wday + 6) % 7);  // tm counts from Sunday
    return out;
  }
};

// A local time read as if it were UTC: local times compare as these do, and an instant's offset
// from UTC is the difference between the two.
sys_seconds as_if_utc(const LocalTime& l) {
  const std::chrono::sys_days date{std::chrono::year{l.year} / std::chrono::month{l.month} /
                                   std::chrono::day{l.day}};
  return date + std::chrono::hours(l.hour) + std::chrono::minutes(l.minute) + seconds(l.second);
}

}  // namespace

const TimeZone& system_time_zone() {
  static const SystemZone zone;
  return zone;
}

LocalTime to_local_time(system_clock::time_point t) {
  return system_time_zone().local(t);
}

std::optional<system_clock::time_point> from_local_time(const LocalTime& local) {
  tzset();
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = static_cast<int>(local.month) - 1;
  tm.tm_mday = static_cast<int>(local.day);
  tm.tm_hour = static_cast<int>(local.hour);
  tm.tm_min = static_cast<int>(local.minute);
  tm.tm_sec = static_cast<int>(local.second);
  tm.tm_isdst = -1;
  const std::time_t secs = mktime(&tm);
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  return system_clock::from_time_t(secs);
}

// An instant that shows `wanted` has the offset in force at that instant. Read a day before and a
// day after, the zone's offsets are the one before and the one after any change near `wanted`
// (zones change their offset at most a few times a year), so one of them is the right one where
// the time exists; where it exists twice, both are, and the earlier instant is the first. Where
// the clock jumps over it, the first instant showing a later time is the jump itself, found by
// halving the stretch between the two candidates, where the local time only grows.
std::optional<system_clock::time_point> first_instant_at(const TimeZone& zone,
                                                         const LocalTime& local) {
  const sys_seconds wanted = as_if_utc(local);
  const auto shown = [&](sys_seconds t) { return as_if_utc(zone.local(t)); };
  const auto offset = [&](sys_seconds t) { return shown(t) - t; };
  const seconds before = offset(wanted - std::chrono::days(1));
  const seconds after = offset(wanted + std::chrono::days(1));

  std::optional<sys_seconds> first;
  for (const seconds o : {before, after}) {
    const sys_seconds t = wanted - o;
    if (shown(t) == wanted && (!first || t < *first)) first = t;
  }
  if (first) return system_clock::time_point(*first);

  // Skipped: `low` shows an earlier time, `high` a later one.
  sys_seconds low = wanted - std::max(before, after);
  sys_seconds high = wanted - std::min(before, after);
  if (!(shown(low) < wanted && shown(high) > wanted)) return std::nullopt;
  while (high - low > seconds(1)) {
    const sys_seconds mid = low + (high - low) / 2;
    (shown(mid) < wanted ? low : high) = mid;
  }
  return system_clock::time_point(high);
}

}  // namespace vyk::platform
