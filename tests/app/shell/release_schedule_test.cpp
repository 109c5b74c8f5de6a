// When the page processes give memory back after windows closed: a moment after the last change,
// but never much later than the first one, however the changes come.
#include "app/shell/release_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace vyk::app::shell {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

TEST(ReleaseSchedule, IsDueAMomentAfterTheLastChangeButNotLaterThanAfterTheFirst) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> changes;  // seconds
    std::int64_t due;                   // seconds, for the last change
  };
  const Case cases[] = {
      {"one window closed", {100}, 102},
      {"several closed at once", {100, 100, 100}, 102},
      {"another closed a second later", {100, 101}, 103},
      {"windows closed a second apart for a long while",
       {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 120},
       115},
      {"a change after the latest moment passed: at once",
       {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 117},
       115},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseSchedule schedule;
    std::int64_t due = 0;
    for (const std::int64_t change : c.changes) due = schedule.changed(change * kSecond);
    EXPECT_EQ(due, c.due * kSecond);
  }
}

TEST(ReleaseSchedule, AReleaseMadeStartsAnew) {
  ReleaseSchedule schedule;
  schedule.changed(100 * kSecond);
  schedule.changed(114 * kSecond);
  schedule.released();
  EXPECT_EQ(schedule.changed(116 * kSecond), 118 * kSecond);
  EXPECT_EQ(schedule.changed(130 * kSecond), 131 * kSecond);  // 116 + 15
}

// The shell's timer, simulated over random runs of changes: every change is answered by a release
// no later than kLatestUs after it, and no release comes sooner than kQuietUs after a change unless
// kLatestUs had passed since the first one it answers.
TEST(ReleaseSchedule, EveryChangeIsAnsweredInTimeWhateverTheGaps) {
  std::mt19937_64 random(49);
  for (int run = 0; run < 200; ++run) {
    std::uniform_int_distribution<std::int64_t> gap(0, run % 2 == 0 ? 2 * kSecond : 4 * kSecond);
    ReleaseSchedule schedule;
    std::optional<std::int64_t> timer;
    std::vector<std::int64_t> unanswered;
    std::int64_t now = 1000 * kSecond, last_change = 0;
    const auto release_at = [&](std::int64_t at) {
      for (const std::int64_t change : unanswered) {
        ASSERT_LE(at - change, ReleaseSchedule::kLatestUs);
      }
      if (at - last_change < ReleaseSchedule::kQuietUs) {
        ASSERT_GE(at - unanswered.front(), ReleaseSchedule::kLatestUs);
      }
      unanswered.clear();
      schedule.released();
      timer.reset();
    };
    for (int change = 0; change < 300; ++change) {
      now += gap(random);
      if (timer && *timer <= now) release_at(*timer);
      unanswered.push_back(now);
      last_change = now;
      timer = std::max(now, schedule.changed(now));
    }
    release_at(*timer);
  }
}

}  // namespace
}  // namespace vyk::app::shell
