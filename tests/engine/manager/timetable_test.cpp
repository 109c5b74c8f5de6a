// The timetable rules against real time zones (read by name, TZ untouched) and a clock the test
// moves: occurrences across the days clocks change, windows over midnight with day flags, and the
// stamp that makes each occurrence fire once.

#include "engine/manager/timetable.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "tests/support/named_zone.h"

namespace vyk {
namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

const test::NamedZone& zone(const std::string& name) {
  static std::map<std::string, std::unique_ptr<test::NamedZone>> zones;
  auto& z = zones[name];
  if (!z) z = std::make_unique<test::NamedZone>(name);
  return *z;
}

// The first instant the zone's clock shows this local time (seconds added after it).
Clock::time_point at(const platform::TimeZone& z, int year, unsigned month, unsigned day,
                     unsigned hour, unsigned minute, unsigned second = 0) {
  const auto t = platform::first_instant_at(z, test::local_time(year, month, day, hour, minute));
  EXPECT_TRUE(t);
  return t.value_or(Clock::time_point{}) + std::chrono::seconds(second);
}

Clock::time_point utc(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                      unsigned second = 0) {
  return at(zone("UTC"), year, month, day, hour, minute, second);
}

std::string utc_text(Clock::time_point t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Schedule schedule(std::optional<std::string> start, std::optional<std::string> stop,
                  std::array<bool, 7> days = {}, std::optional<std::string> once_date = {}) {
  Schedule s;
  s.enabled = true;
  s.start_time = std::move(start);
  s.stop_time = std::move(stop);
  s.days = days;
  s.once_date = std::move(once_date);
  return s;
}

struct Firing {
  std::string stamp;
  Clock::time_point when;  // the pass that fired it
};

// Scheduler passes every `step` from `from` to `to`, keeping `last_trigger` as the Manager does.
std::vector<Firing> run(const Schedule& s, const platform::TimeZone& z, Clock::time_point from,
                        Clock::time_point to, std::optional<std::string>& last,
                        std::chrono::seconds step = 10s) {
  std::vector<Firing> fired;
  for (auto t = from; t <= to; t += step) {
    if (const auto due = due_trigger(s, last, t, z)) {
      last = trigger_stamp(*due);
      fired.push_back({*last, t});
    }
  }
  return fired;
}

std::string describe(const std::vector<Firing>& fired) {
  std::string out;
  for (const auto& f : fired) out += fmt::format("\n  {} at {}", f.stamp, utc_text(f.when));
  return out;
}

constexpr std::array<bool, 7> kNoDays{};
constexpr std::array<bool, 7> kMonday{true, false, false, false, false, false, false};
constexpr std::array<bool, 7> kTuesday{false, true, false, false, false, false, false};
constexpr std::array<bool, 7> kSaturday{false, false, false, false, false, true, false};
constexpr std::array<bool, 7> kWeekend{false, false, false, false, false, true, true};

TEST(Timetable, StampNamesTheDateAndTheScheduledTime) {
  const auto o = occurrence_at(schedule("8:05", {}), TriggerLabel::Start, utc(2025, 3, 1, 8, 5, 30),
                               zone("UTC"));
  ASSERT_TRUE(o);
  EXPECT_EQ(trigger_stamp(*o), "2025-03-01 08:05 start");
  EXPECT_EQ(o->instant, utc(2025, 3, 1, 8, 5));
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
  const auto now = utc(2025, 3, 1, 8, 5, 30);
  for (const auto& c : cases) {
    for (const auto label : {TriggerLabel::Start, TriggerLabel::Stop}) {
      const Schedule s = label == TriggerLabel::Start ? schedule(c.text, {}) : schedule({}, c.text);
      const auto o = occurrence_at(s, label, now, zone("UTC"));
      EXPECT_EQ(o.has_value(), c.fires_at_0805) << '"' << c.text << '"';
      if (o) {
        EXPECT_EQ(trigger_stamp(*o), fmt::format("2025-03-01 08:05 {}", to_string(label)));
      }
    }
  }
  EXPECT_FALSE(occurrence_at(schedule({}, {}), TriggerLabel::Start, now, zone("UTC")));
}

TEST(Timetable, FiresOncePerOccurrenceAndLabel) {
  const Schedule s = schedule("08:00", "08:00");
  std::optional<std::string> last;
  // Passes at 08:00:01, :11, :21, ...: the stop (of yesterday's window) and then the start, each
  // once, however many passes the minute has.
  const auto fired = run(s, zone("UTC"), utc(2025, 3, 1, 8, 0, 1), utc(2025, 3, 1, 8, 0, 59), last);
  ASSERT_EQ(fired.size(), 2u) << describe(fired);
  EXPECT_EQ(fired[0].stamp, "2025-03-01 08:00 stop");
  EXPECT_EQ(fired[0].when, utc(2025, 3, 1, 8, 0, 1));
  EXPECT_EQ(fired[1].stamp, "2025-03-01 08:00 start");
  EXPECT_EQ(fired[1].when, utc(2025, 3, 1, 8, 0, 11));
  // The same minute on the next day is another occurrence.
  const auto next = run(s, zone("UTC"), utc(2025, 3, 2, 8, 0), utc(2025, 3, 2, 8, 0, 30), last);
  EXPECT_EQ(next.size(), 2u) << describe(next);
}

TEST(Timetable, Days) {
  // 3 March 2025 is a Monday.
  for (unsigned wd = 0; wd < 7; ++wd) {
    const auto now = utc(2025, 3, 3 + wd, 8, 0, 5);
    const auto fires = [&](const Schedule& s) {
      return occurrence_at(s, TriggerLabel::Start, now, zone("UTC")).has_value();
    };
    EXPECT_TRUE(fires(schedule("8:00", {}, kNoDays))) << wd;
    EXPECT_EQ(fires(schedule("8:00", {}, kWeekend)), wd >= 5) << wd;
    EXPECT_TRUE(fires(schedule("8:00", {}, kNoDays, ""))) << wd;
  }
  const auto saturday = utc(2025, 3, 1, 8, 0, 5);
  const auto fires = [&](const Schedule& s) {
    return occurrence_at(s, TriggerLabel::Start, saturday, zone("UTC")).has_value();
  };
  // once_date wins over the day flags, either way.
  EXPECT_TRUE(fires(schedule("8:00", {}, kMonday, "2025-03-01")));
  EXPECT_FALSE(fires(schedule("8:00", {}, kNoDays, "2025-02-28")));
  EXPECT_FALSE(fires(schedule("8:00", {}, kNoDays, "2025-3-1")));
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
  // The system zone and a zone read by name agree.
  setenv("TZ", "Europe/London", 1);
  for (const Clock::time_point when :
       {Clock::time_point(t), utc(2025, 10, 26, 0, 30), utc(2025, 10, 26, 1, 30)}) {
    const auto a = platform::system_time_zone().local(when);
    const auto b = zone("Europe/London").local(when);
    EXPECT_EQ(std::tie(a.year, a.month, a.day, a.hour, a.minute, a.weekday),
              std::tie(b.year, b.month, b.day, b.hour, b.minute, b.weekday))
        << utc_text(when);
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
}

// The instant a local time belongs to, where clocks go back (the time comes twice: the first) and
// where they go forward (the time is skipped: the jump), in three zones.
TEST(LocalTime, FirstInstantAcrossClockChanges) {
  struct Case {
    const char* zone;
    platform::LocalTime local;
    Clock::time_point expected;
  };
  using test::local_time;
  const Case cases[] = {
      // London: back at 02:00 BST on 26 October 2025, forward at 01:00 GMT on 30 March 2025.
      {"Europe/London", local_time(2025, 10, 26, 0, 59), utc(2025, 10, 25, 23, 59)},
      {"Europe/London", local_time(2025, 10, 26, 1, 0), utc(2025, 10, 26, 0, 0)},
      {"Europe/London", local_time(2025, 10, 26, 1, 30), utc(2025, 10, 26, 0, 30)},
      {"Europe/London", local_time(2025, 10, 26, 1, 59), utc(2025, 10, 26, 0, 59)},
      {"Europe/London", local_time(2025, 10, 26, 2, 0), utc(2025, 10, 26, 2, 0)},
      {"Europe/London", local_time(2025, 3, 30, 0, 59), utc(2025, 3, 30, 0, 59)},
      {"Europe/London", local_time(2025, 3, 30, 1, 0), utc(2025, 3, 30, 1, 0)},
      {"Europe/London", local_time(2025, 3, 30, 1, 30), utc(2025, 3, 30, 1, 0)},
      {"Europe/London", local_time(2025, 3, 30, 2, 0), utc(2025, 3, 30, 1, 0)},
      {"Europe/London", local_time(2025, 3, 30, 2, 1), utc(2025, 3, 30, 1, 1)},
      // New York: back at 02:00 EDT on 2 November 2025, forward at 02:00 EST on 9 March 2025.
      {"America/New_York", local_time(2025, 11, 2, 1, 30), utc(2025, 11, 2, 5, 30)},
      {"America/New_York", local_time(2025, 11, 2, 2, 0), utc(2025, 11, 2, 7, 0)},
      {"America/New_York", local_time(2025, 3, 9, 2, 30), utc(2025, 3, 9, 7, 0)},
      {"America/New_York", local_time(2025, 3, 9, 3, 0), utc(2025, 3, 9, 7, 0)},
      // Tehran, while it still changed its clocks: back at midnight of 22 September 2021 to 23:00
      // of the 21st, forward at midnight of 22 March 2021 to 01:00.
      {"Asia/Tehran", local_time(2021, 9, 21, 23, 30), utc(2021, 9, 21, 19, 0)},
      {"Asia/Tehran", local_time(2021, 9, 22, 0, 10), utc(2021, 9, 21, 20, 40)},
      {"Asia/Tehran", local_time(2021, 3, 22, 0, 0), utc(2021, 3, 21, 20, 30)},
      {"Asia/Tehran", local_time(2021, 3, 22, 0, 30), utc(2021, 3, 21, 20, 30)},
      {"Asia/Tehran", local_time(2021, 3, 22, 1, 0), utc(2021, 3, 21, 20, 30)},
      {"Asia/Tehran", local_time(2025, 3, 21, 0, 30), utc(2025, 3, 20, 21, 0)},
  };
  for (const auto& c : cases) {
    const auto got = platform::first_instant_at(zone(c.zone), c.local);
    ASSERT_TRUE(got) << c.zone;
    EXPECT_EQ(utc_text(*got), utc_text(c.expected))
        << c.zone << " " << c.local.year << "-" << c.local.month << "-" << c.local.day << " "
        << c.local.hour << ":" << c.local.minute;
  }
}

// Whole runs of the scheduler over the days clocks change and over midnights with day flags:
// every trigger that fires, and the pass (to the minute, in UTC) that fires it.
TEST(Timetable, ClockChangesAndWindowsOverMidnight) {
  struct Expected {
    const char* stamp;
    Clock::time_point minute;
  };
  struct Case {
    const char* name;
    const char* zone;
    Schedule schedule;
    platform::LocalTime from, to;  // local, the first of a repeated time
    std::vector<Expected> fired;
  };
  using test::local_time;
  const std::vector<Case> cases = {
      {"London, clocks back: a start and a stop in the repeated hour fire the first time only",
       "Europe/London",
       schedule("01:30", "01:45"),
       local_time(2025, 10, 26, 0, 0),
       local_time(2025, 10, 26, 3, 0),
       {{"2025-10-26 01:30 start", utc(2025, 10, 26, 0, 30)},
        {"2025-10-26 01:45 stop", utc(2025, 10, 26, 0, 45)}}},
      {"London, clocks back: just before and just after the repeated hour",
       "Europe/London",
       schedule("00:59", "02:00"),
       local_time(2025, 10, 25, 23, 0),
       local_time(2025, 10, 26, 3, 0),
       {{"2025-10-26 00:59 start", utc(2025, 10, 25, 23, 59)},
        {"2025-10-26 02:00 stop", utc(2025, 10, 26, 2, 0)}}},
      {"London, clocks forward: times in the skipped hour fire at the jump, the start first",
       "Europe/London",
       schedule("01:15", "01:45"),
       local_time(2025, 3, 30, 0, 0),
       local_time(2025, 3, 30, 4, 0),
       {{"2025-03-30 01:15 start", utc(2025, 3, 30, 1, 0)},
        {"2025-03-30 01:45 stop", utc(2025, 3, 30, 1, 0)}}},
      {"London, clocks forward: a window over midnight ending in the skipped hour",
       "Europe/London",
       schedule("23:00", "01:30", kSaturday),
       local_time(2025, 3, 29, 22, 0),
       local_time(2025, 3, 30, 4, 0),
       {{"2025-03-29 23:00 start", utc(2025, 3, 29, 23, 0)},
        {"2025-03-30 01:30 stop", utc(2025, 3, 30, 1, 0)}}},
      {"London, one date: a window over midnight into the repeated hour",
       "Europe/London",
       schedule("23:30", "01:30", kNoDays, "2025-10-25"),
       local_time(2025, 10, 25, 22, 0),
       local_time(2025, 10, 27, 3, 0),
       {{"2025-10-25 23:30 start", utc(2025, 10, 25, 22, 30)},
        {"2025-10-26 01:30 stop", utc(2025, 10, 26, 0, 30)}}},
      {"Monday only, 23:59 to 00:01: the stop on Tuesday ends Monday's window, and no other",
       "Europe/London",
       schedule("23:59", "00:01", kMonday),
       local_time(2025, 3, 2, 23, 0),
       local_time(2025, 3, 5, 1, 0),
       {{"2025-03-03 23:59 start", utc(2025, 3, 3, 23, 59)},
        {"2025-03-04 00:01 stop", utc(2025, 3, 4, 0, 1)}}},
      {"Monday only, start and stop at 08:00: a window of a whole day",
       "Europe/London",
       schedule("08:00", "08:00", kMonday),
       local_time(2025, 3, 2, 7, 0),
       local_time(2025, 3, 5, 9, 0),
       {{"2025-03-03 08:00 start", utc(2025, 3, 3, 8, 0)},
        {"2025-03-04 08:00 stop", utc(2025, 3, 4, 8, 0)}}},
      {"New York, clocks back: Saturday's window ends in the repeated hour on Sunday, once",
       "America/New_York",
       schedule("23:00", "01:30", kSaturday),
       local_time(2025, 11, 1, 22, 0),
       local_time(2025, 11, 2, 4, 0),
       {{"2025-11-01 23:00 start", utc(2025, 11, 2, 3, 0)},
        {"2025-11-02 01:30 stop", utc(2025, 11, 2, 5, 30)}}},
      {"New York, clocks forward: a start in the skipped hour fires at the jump",
       "America/New_York",
       schedule("02:30", "03:15"),
       local_time(2025, 3, 9, 0, 0),
       local_time(2025, 3, 9, 5, 0),
       {{"2025-03-09 02:30 start", utc(2025, 3, 9, 7, 0)},
        {"2025-03-09 03:15 stop", utc(2025, 3, 9, 7, 15)}}},
      {"Tehran, clocks back at midnight: Tuesday's window begun in the repeated hour",
       "Asia/Tehran",
       schedule("23:30", "00:10", kTuesday),
       local_time(2021, 9, 21, 22, 0),
       local_time(2021, 9, 23, 1, 0),
       {{"2021-09-21 23:30 start", utc(2021, 9, 21, 19, 0)},
        {"2021-09-22 00:10 stop", utc(2021, 9, 21, 20, 40)}}},
      {"Tehran, clocks forward at midnight: Monday's start in the skipped hour",
       "Asia/Tehran",
       schedule("00:30", "01:30", kMonday),
       local_time(2021, 3, 21, 23, 0),
       local_time(2021, 3, 22, 2, 0),
       {{"2021-03-22 00:30 start", utc(2021, 3, 21, 20, 30)},
        {"2021-03-22 01:30 stop", utc(2021, 3, 21, 21, 0)}}},
      {"Tehran, clocks forward at midnight: Sunday's window ends in the skipped hour",
       "Asia/Tehran",
       schedule("23:50", "00:20", {false, false, false, false, false, false, true}),
       local_time(2021, 3, 21, 23, 0),
       local_time(2021, 3, 22, 2, 0),
       {{"2021-03-21 23:50 start", utc(2021, 3, 21, 20, 20)},
        {"2021-03-22 00:20 stop", utc(2021, 3, 21, 20, 30)}}},
  };
  for (const auto& c : cases) {
    const auto& z = zone(c.zone);
    const auto from = platform::first_instant_at(z, c.from);
    const auto to = platform::first_instant_at(z, c.to);
    ASSERT_TRUE(from && to) << c.name;
    std::optional<std::string> last;
    const auto fired = run(c.schedule, z, *from, *to, last);
    bool same = fired.size() == c.fired.size();
    for (std::size_t i = 0; same && i < fired.size(); ++i) {
      same = fired[i].stamp == c.fired[i].stamp &&
             std::chrono::floor<std::chrono::minutes>(fired[i].when) == c.fired[i].minute;
    }
    std::string expected;
    for (const auto& e : c.fired)
      expected += fmt::format("\n  {} at {}", e.stamp, utc_text(e.minute));
    EXPECT_TRUE(same) << c.name << "\nfired:" << describe(fired) << "\nexpected:" << expected;
  }
}

// What the stamp tells: the occurrence it names fired, and so did those it passed less than a day
// before (the clock was set back over them); a stamp from further ahead, or of another form,
// blocks nothing. Stamps of older versions have the same form.
TEST(Timetable, Stamps) {
  const auto o = occurrence_at(schedule("08:30", "09:00"), TriggerLabel::Start,
                               utc(2025, 3, 3, 8, 30, 5), zone("UTC"));
  ASSERT_TRUE(o);
  struct Case {
    std::optional<std::string> last;
    bool fired;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"2025-03-03 08:30 start", true},
      {"2025-03-03 08:30 stop", false},  // a stop at the same time comes first
      {"2025-03-03 09:00 stop", true},
      {"2025-03-04 08:29 stop", true},
      {"2025-03-04 08:30 stop", true},
      {"2025-03-04 08:30 start", false},  // a day later: the clock was not set back over this one
      {"2025-03-03 08:29 start", false},
      {"2025-03-02 08:30 start", false},
      {"2031-01-01 00:00 start", false},
      {"2025-03-03 08:30 begin", false},
      {"2025-03-03 8:30 start", false},
      {"2025-02-30 08:30 start", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fired_already(*o, c.last), c.fired) << c.last.value_or("(none)");
  }
}

// The clock jumps: three hours ahead over a trigger (it is not made up) and two hours back
// over triggers that fired (they do not fire again), then the next day as usual.
TEST(Timetable, ClockSetAheadAndBack) {
  const auto& z = zone("Europe/London");
  const Schedule s = schedule("08:30", "09:00");
  std::optional<std::string> last;
  std::vector<Firing> fired;
  const auto add = [&](std::vector<Firing> more) {
    fired.insert(fired.end(), more.begin(), more.end());
  };
  add(run(s, z, at(z, 2025, 6, 2, 8, 0), at(z, 2025, 6, 2, 9, 30), last));
  add(run(s, z, at(z, 2025, 6, 2, 7, 30), at(z, 2025, 6, 2, 10, 0), last));  // set back 2 h
  add(run(s, z, at(z, 2025, 6, 3, 6, 0), at(z, 2025, 6, 3, 8, 0), last));
  add(run(s, z, at(z, 2025, 6, 3, 11, 0), at(z, 2025, 6, 3, 12, 0), last));  // set ahead 3 h
  add(run(s, z, at(z, 2025, 6, 4, 8, 0), at(z, 2025, 6, 4, 9, 30), last));
  std::vector<std::string> stamps;
  for (const auto& f : fired) stamps.push_back(f.stamp);
  EXPECT_EQ(stamps, (std::vector<std::string>{"2025-06-02 08:30 start", "2025-06-02 09:00 stop",
                                              "2025-06-04 08:30 start", "2025-06-04 09:00 stop"}))
      << describe(fired);
}

// Random timetables over weeks that hold a clock change, in three zones, the clock stepped minute
// by minute with a few passes in each minute, and in half of the runs jumped ahead or back now
// and then. Each occurrence fires at most once; a window that began ends at its stop whenever a
// pass falls into the stop's minute; without jumps, every start on a day in force fires.
TEST(Timetable, RandomTimetablesFireOncePerOccurrenceAndEndTheirWindows) {
  struct Week {
    const char* zone;
    platform::LocalTime from;
  };
  using test::local_time;
  const Week weeks[] = {
      {"Europe/London", local_time(2025, 10, 22, 0, 0)},
      {"Europe/London", local_time(2025, 3, 26, 0, 0)},
      {"America/New_York", local_time(2025, 10, 29, 0, 0)},
      {"America/New_York", local_time(2025, 3, 5, 0, 0)},
      {"Asia/Tehran", local_time(2021, 9, 18, 0, 0)},
      {"Asia/Tehran", local_time(2021, 3, 18, 0, 0)},
  };
  std::mt19937 rng(4812);
  const auto uniform = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  // Times near the changes (around midnight and the small hours) half of the time.
  const auto random_time = [&]() -> std::optional<std::string> {
    if (uniform(0, 9) == 0) return std::nullopt;
    const int hour = uniform(0, 1) ? std::array{23, 0, 1, 2}[uniform(0, 3)] : uniform(0, 23);
    return fmt::format("{:02}:{:02}", hour, uniform(0, 3) == 0 ? 0 : uniform(0, 59));
  };

  for (int round = 0; round < 30; ++round) {
    const Week& week = weeks[round % std::size(weeks)];
    const bool jumps = round % 2 == 1;
    const auto& z = zone(week.zone);
    Schedule s = schedule(random_time(), random_time());
    if (uniform(0, 1)) {
      for (auto& d : s.days) d = uniform(0, 2) == 0;
    }
    const std::chrono::sys_days first_day{std::chrono::year{week.from.year} /
                                          std::chrono::month{week.from.month} /
                                          std::chrono::day{week.from.day}};
    const auto date_text = [](std::chrono::sys_days day) {
      const std::chrono::year_month_day ymd{day};
      return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                         static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    };
    if (uniform(0, 9) == 0) s.once_date = date_text(first_day + std::chrono::days(uniform(0, 6)));
    const std::string what =
        fmt::format("round {} in {} from {}-{:02}-{:02}{}: start {} stop {} days {} once {}", round,
                    week.zone, week.from.year, week.from.month, week.from.day,
                    jumps ? " with jumps" : "", s.start_time.value_or("-"),
                    s.stop_time.value_or("-"), fmt::join(s.days, ","), s.once_date.value_or("-"));

    const auto begin = platform::first_instant_at(z, week.from).value();
    const auto end = begin + std::chrono::days(7);
    std::vector<Clock::time_point> passes;
    struct Fired {
      Occurrence occurrence;
      std::size_t pass;
    };
    std::vector<Fired> fired;
    std::optional<std::string> last;
    for (auto minute = begin; minute < end;) {
      std::set<int> seconds;
      const int count = uniform(1, 3);
      while (static_cast<int>(seconds.size()) < count) seconds.insert(uniform(0, 59));
      for (const int second : seconds) {
        const auto t = minute + std::chrono::seconds(second);
        passes.push_back(t);
        if (auto due = due_trigger(s, last, t, z)) {
          last = trigger_stamp(*due);
          fired.push_back({*due, passes.size() - 1});
        }
      }
      minute += 1min;
      if (jumps && uniform(0, 799) == 0) minute += std::chrono::minutes(uniform(-6 * 60, 6 * 60));
    }

    // At most once per occurrence, and in its own minute.
    std::set<std::string> stamps;
    for (const auto& f : fired) {
      const std::string stamp = trigger_stamp(f.occurrence);
      EXPECT_TRUE(stamps.insert(stamp).second) << what << ": " << stamp << " fired twice";
      const auto when = passes[f.pass];
      EXPECT_TRUE(f.occurrence.instant <= when && when < f.occurrence.instant + 1min)
          << what << ": " << stamp << " fired at " << utc_text(when);
    }
    const auto passed_in_minute = [&](Clock::time_point instant, std::size_t after) {
      for (std::size_t i = after + 1; i < passes.size(); ++i) {
        if (instant <= passes[i] && passes[i] < instant + 1min) return true;
      }
      return false;
    };
    const auto stop = s.stop_time ? parse_schedule_time(*s.stop_time) : std::nullopt;
    const auto start = s.start_time ? parse_schedule_time(*s.start_time) : std::nullopt;
    // Every window begun ends at its stop.
    for (const auto& f : fired) {
      if (f.occurrence.label != TriggerLabel::Start || !stop) continue;
      // Compared as minutes of the day (GCC 12 warns, wrongly, of the optional's comparison).
      const unsigned begins = f.occurrence.time.hour * 60 + f.occurrence.time.minute;
      const unsigned ends = stop->hour * 60 + stop->minute;
      const auto stop_date = f.occurrence.window_day + std::chrono::days(begins < ends ? 0 : 1);
      const std::chrono::year_month_day ymd{stop_date};
      const auto instant = platform::first_instant_at(
          z, local_time(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), stop->hour, stop->minute));
      ASSERT_TRUE(instant) << what;
      if (!passed_in_minute(*instant, f.pass)) continue;
      const std::string wanted =
          fmt::format("{:04}-{:02}-{:02} {:02}:{:02} stop", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      stop->hour, stop->minute);
      EXPECT_TRUE(stamps.count(wanted))
          << what << ": the window begun " << trigger_stamp(f.occurrence) << " never ended at "
          << wanted;
    }
    // Without jumps, every start on a day in force fires (when its minute has a pass to spare).
    if (jumps || !start) continue;
    for (int i = 0; i < 7; ++i) {
      const std::chrono::sys_days day = first_day + std::chrono::days(i);
      const std::chrono::year_month_day ymd{day};
      const std::string date = date_text(day);
      const unsigned weekday = std::chrono::weekday{day}.iso_encoding() - 1;
      bool any = false;
      for (bool d : s.days) any = any || d;
      const bool in_force = s.once_date ? *s.once_date == date : !any || s.days[weekday];
      if (!in_force) continue;
      const auto instant = platform::first_instant_at(
          z, local_time(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), start->hour, start->minute));
      ASSERT_TRUE(instant) << what;
      std::size_t in_minute = 0;
      for (const auto p : passes) in_minute += *instant <= p && p < *instant + 1min;
      // A stop due in the same minute takes one pass.
      if (in_minute < 2) continue;
      const std::string wanted =
          fmt::format("{} {:02}:{:02} start", date, start->hour, start->minute);
      EXPECT_TRUE(stamps.count(wanted)) << what << ": " << wanted << " never fired";
    }
  }
}

}  // namespace
}  // namespace vyk
