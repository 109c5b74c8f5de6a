/*
 * Turns instants into calendar time in a zone chosen by its identifier, with the zone data read
 * through GLib. The constructor loads the zone, and a conversion looks up the offset in force at
 * the instant and splits the shifted time with the chrono calendar.
 */
#include "tests/support/named_zone.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace vyk::test {

NamedZone::NamedZone(const std::string& name) : name_(name) {
  zone_ = g_time_zone_new_identifier(name.c_str());
  if (zone_ == nullptr) {
    ADD_FAILURE() << "no time zone " << name;
    // Keeps zone_ usable by local() and the destructor after the failure.
    zone_ = g_time_zone_new_utc();
  }
}

NamedZone::~NamedZone() {
  g_time_zone_unref(zone_);
}

platform::LocalTime NamedZone::local(std::chrono::system_clock::time_point t) const {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const gint64 unix_secs = secs.time_since_epoch().count();
  // A zone made once is only read: safe from any thread.
  const int interval = g_time_zone_find_interval(zone_, G_TIME_TYPE_UNIVERSAL, unix_secs);
  // The day is cut after the shift: 22:00 UTC at +3:30 (12600 s) is 01:30 on the next day.
  const auto shown = secs + std::chrono::seconds(g_time_zone_get_offset(zone_, interval));
  const auto day = std::chrono::floor<std::chrono::days>(shown);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss clock{shown - day};
  platform::LocalTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<unsigned>(ymd.month());
  out.day = static_cast<unsigned>(ymd.day());
  out.hour = static_cast<unsigned>(clock.hours().count());
  out.minute = static_cast<unsigned>(clock.minutes().count());
  out.second = static_cast<unsigned>(clock.seconds().count());
  // ISO counts Monday as 1 and Sunday as 7, so this gives 0 to 6.
  out.weekday = std::chrono::weekday{day}.iso_encoding() - 1;
  return out;
}

platform::LocalTime local_time(int year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute) {
  platform::LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  return t;
}

}  // namespace vyk::test
