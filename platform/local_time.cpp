#include "platform/local_time.h"

#include <ctime>

namespace vyk::platform {

LocalTime to_local_time(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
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

std::optional<std::chrono::system_clock::time_point> from_local_time(const LocalTime& local) {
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
  return std::chrono::system_clock::from_time_t(secs);
}

}  // namespace vyk::platform
