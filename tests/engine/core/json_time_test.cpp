// Timestamps: written in UTC with a 3, 6 or 9 digit fraction only when needed; read as RFC 3339
// with any offset.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/json_time.h"

namespace {

using namespace std::chrono;
using vyk::json::TimePoint;

// Checks format_timestamp and parse_timestamp against time points built from calendar parts by
// at(). The first test goes both ways, from time to text and back; the second only reads, because
// several texts can mean one instant. A refused text gives an empty optional.
TimePoint at(year_month_day d, hours h, minutes m, seconds s, nanoseconds frac = nanoseconds(0)) {
  return TimePoint(sys_days(d)) + h + m + s + frac;
}

TEST(JsonTime, WritesTheFewestFractionDigitsOfThreeSixOrNine) {
  const auto base = at(2025y / March / 1, 12h, 30min, 5s);
  struct Case {
    nanoseconds past;
    const char* text;
  };
  // The fraction grows in groups of three: 100ns does not fit in six digits, so it takes nine and
  // keeps its trailing zeros.
  const std::vector<Case> cases = {
      {0ns, "2025-03-01T12:30:05Z"},
      {120ms, "2025-03-01T12:30:05.120Z"},
      {1us, "2025-03-01T12:30:05.000001Z"},
      {100ns, "2025-03-01T12:30:05.000000100Z"},
      {999'999'999ns, "2025-03-01T12:30:05.999999999Z"},
      {123'456us, "2025-03-01T12:30:05.123456Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vyk::json::format_timestamp(base + c.past), c.text);
    EXPECT_EQ(vyk::json::parse_timestamp(c.text), base + c.past);
  }
  EXPECT_EQ(vyk::json::format_timestamp(TimePoint{}), "1970-01-01T00:00:00Z");
  // Half a second before the epoch is a negative count. The seconds have to round down, to
  // 23:59:59 plus .500, not toward zero.
  EXPECT_EQ(vyk::json::format_timestamp(at(1969y / December / 31, 23h, 59min, 59s, 500ms)),
            "1969-12-31T23:59:59.500Z");
}

TEST(JsonTime, ReadsRfc3339WithAnyOffset) {
  struct Case {
    const char* text;
    std::optional<TimePoint> value;
  };
  const auto new_year = at(2024y / January / 1, 0h, 0min, 0s);
  // An offset is subtracted: 03:30 at +03:30 and 20:00 at -04:00 the day before are both midnight
  // UTC. Second 60 reads as the start of the next minute, and digits past the ninth are dropped.
  // The year 3000 fails because 64-bit nanoseconds from 1970 end in 2262.
  const std::vector<Case> cases = {
      {"2024-01-01T03:30:00+03:30", new_year},
      {"2023-12-31T20:00:00-04:00", new_year},
      {"2024-01-01t00:00:00z", new_year},
      {"2024-01-01 00:00:00Z", new_year},
      {"2024-01-01T00:00:00.5Z", new_year + 500ms},
      {"2024-01-01T00:00:00.123456789123Z", new_year + 123'456'789ns},
      {"2024-02-29T00:00:00Z", at(2024y / February / 29, 0h, 0min, 0s)},
      {"2016-12-31T23:59:60Z", at(2017y / January / 1, 0h, 0min, 0s)},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"2024-1-01T00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00+0330", std::nullopt},
      {"2024-01-01T00:00:00+24:00", std::nullopt},
      {"2024-01-01T00:00:00Z ", std::nullopt},
      {"2024-01-01X00:00:00Z", std::nullopt},
      {"3000-01-01T00:00:00Z", std::nullopt},  // beyond a nanosecond count
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vyk::json::parse_timestamp(c.text), c.value);
  }
}

}  // namespace
