#include "engine/manager/timetable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace vyk {
namespace {

LocalStamp at(unsigned hour, unsigned minute, unsigned weekday = 0,
              std::string today = "2025-03-01") {
  platform::LocalTime t;
  std::sscanf(today.c_str(), "%d-%u-%u", &t.year, &t.month, &t.day);
  t.hour = hour;
  t.minute = minute;
  t.weekday = weekday;
  return make_local_stamp(t);
}

TEST(Timetable, StampsAreZeroPadded) {
  const LocalStamp s = at(8, 5, 5, "2025-03-01");
  EXPECT_EQ(s.stamp, "2025-03-01 08:05");
  EXPECT_EQ(s.today, "2025-03-01");
  EXPECT_EQ(s.weekday, 5u);
}

TEST(Timetable, TimeTexts) {
  struct Case {
    const char* text;
    bool fires_at_0805;
  };
  const Case cases[] = {
      {"08:05", true},  {"8:05", true},  {" 08:05 ", true}, {"\t8:05\n", true}, {"08:05:00", false},
      {"08.05", false}, {"8:5x", false}, {"24:00", false},  {"08:60", false},   {"", false},
      {"08:06", false}, {"807", false},  {"-8:05", false},  {"008:05", false},
  };
  for (const auto& c : cases) {
    const auto fired = schedule_trigger(std::string(c.text), "start", at(8, 5), std::nullopt);
    EXPECT_EQ(fired.has_value(), c.fires_at_0805) << '"' << c.text << '"';
    if (fired) {
      EXPECT_EQ(*fired, "2025-03-01 08:05 start");
    }
  }
  EXPECT_FALSE(schedule_trigger(std::nullopt, "start", at(8, 5), std::nullopt));
}

TEST(Timetable, FiresOncePerMinuteAndLabel) {
  const auto now = at(8, 0);
  const auto first = schedule_trigger(std::string("08:00"), "stop", now, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "2025-03-01 08:00 stop");
  EXPECT_FALSE(schedule_trigger(std::string("08:00"), "stop", now, first));
  // The other label of the same minute is a different trigger.
  EXPECT_TRUE(schedule_trigger(std::string("08:00"), "start", now, first));
  // The same minute on the next day fires again.
  EXPECT_TRUE(schedule_trigger(std::string("08:00"), "stop", at(8, 0, 6, "2025-03-02"), first));
}

TEST(Timetable, Days) {
  std::array<bool, 7> none{};
  std::array<bool, 7> weekend{};
  weekend[5] = weekend[6] = true;
  for (unsigned wd = 0; wd < 7; ++wd) {
    EXPECT_TRUE(schedule_day_matches(std::nullopt, none, at(8, 0, wd)));
    EXPECT_EQ(schedule_day_matches(std::nullopt, weekend, at(8, 0, wd)), wd >= 5) << wd;
    EXPECT_TRUE(schedule_day_matches(std::string(""), none, at(8, 0, wd)));
  }
  // once_date wins over the day flags, either way.
  EXPECT_TRUE(schedule_day_matches(std::string("2025-03-01"), weekend, at(8, 0, 0, "2025-03-01")));
  EXPECT_FALSE(schedule_day_matches(std::string("2025-02-28"), none, at(8, 0, 5, "2025-03-01")));
  EXPECT_FALSE(schedule_day_matches(std::string("2025-3-1"), none, at(8, 0, 5, "2025-03-01")));
}

TEST(LocalTime, HonoursTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // 2025-03-01T12:30:00Z
  const auto t = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours(12) +
                 std::chrono::minutes(30);
  setenv("TZ", "UTC", 1);
  auto u = platform::to_local_time(t);
  EXPECT_EQ(u.hour, 12u);
  EXPECT_EQ(u.weekday, 5u);     // a Saturday
  setenv("TZ", "XST-3:30", 1);  // UTC+3:30, no zone files needed
  auto l = platform::to_local_time(t);
  EXPECT_EQ(l.hour, 16u);
  EXPECT_EQ(l.minute, 0u);
  auto back = platform::from_local_time(l);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
}

}  // namespace
}  // namespace vyk
