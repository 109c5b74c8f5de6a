// The global speed limiter.

#include <gtest/gtest.h>

#include <thread>

#include "engine/transfer/speed_limiter.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// How long one acquire took.
Seconds timed_acquire(SpeedLimiter& limiter, std::uint64_t n, const CancellationToken& token = {}) {
  const auto start = SteadyClock::now();
  limiter.acquire(n, token);
  return SteadyClock::now() - start;
}

TEST(SpeedLimiter, UnlimitedNeverWaits) {
  SpeedLimiter limiter(0);
  EXPECT_LT(timed_acquire(limiter, UINT64_MAX).count(), 0.5);
  EXPECT_EQ(limiter.chunk_hint(), SIZE_MAX);
}

TEST(SpeedLimiter, CallersShareTheDebt) {
  // A fresh bucket is empty: 1024 bytes cost 0.1 s, and a caller right behind pays for both.
  // Measured from before the limiter exists: its clock starts there, and a thread held up between
  // the two (a loaded machine, a sanitizer) would otherwise shorten what is measured.
  const auto before = SteadyClock::now();
  SpeedLimiter limiter(10'240);
  limiter.acquire(1024, {});
  const Seconds first = SteadyClock::now() - before;
  EXPECT_GE(first.count(), 0.09);
  EXPECT_LT(first.count(), 0.5);
  // Whichever charges second waits for both; again from before the limiter exists.
  const auto start = SteadyClock::now();
  SpeedLimiter shared(10'240);
  SteadyClock::time_point end_a{}, end_b{};
  std::thread t([&] {
    shared.acquire(1024, {});
    end_a = SteadyClock::now();
  });
  shared.acquire(1024, {});
  end_b = SteadyClock::now();
  t.join();
  EXPECT_GE(Seconds(std::max(end_a, end_b) - start).count(), 0.19);
}

TEST(SpeedLimiter, BurstIsAQuarterSecond) {
  SpeedLimiter limiter(1'048'576);
  std::this_thread::sleep_for(400ms);  // idle time under test: the bucket fills, up to its cap
  const auto start = SteadyClock::now();
  EXPECT_LT(timed_acquire(limiter, 262'144).count(), 0.05);
  // Nothing was left over from the idle time: the next 100 KiB wait their full tenth of a second
  // (counted from the first call, which emptied the bucket, whenever the second one comes).
  limiter.acquire(104'857, {});
  EXPECT_GE(Seconds(SteadyClock::now() - start).count(), 0.09);
}

TEST(SpeedLimiter, ACancelledCallLeavesItsDebtToTheNext) {
  CancellationToken cancelled;
  cancelled.cancel();
  const auto start = SteadyClock::now();
  SpeedLimiter limiter(10'240);
  EXPECT_FALSE(limiter.acquire(2048, cancelled));  // returns at once, 0.2 s of debt stays
  limiter.acquire(1, {});
  EXPECT_GE(Seconds(SteadyClock::now() - start).count(), 0.18);
}

TEST(SpeedLimiter, CancellationEndsASleep) {
  SpeedLimiter limiter(1);
  CancellationToken token;
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  const auto start = SteadyClock::now();
  EXPECT_FALSE(limiter.acquire(1'000'000, token));  // would be eleven days
  t.join();
  EXPECT_LT(Seconds(SteadyClock::now() - start).count(), 5.0);
}

TEST(SpeedLimiter, ALoweredRateDoesNotStretchAnOldDebt) {
  CancellationToken cancelled;
  cancelled.cancel();
  const auto start = SteadyClock::now();
  SpeedLimiter limiter(10'000'000);
  limiter.acquire(5'000'000, cancelled);  // half a second of debt at 10 MB/s
  limiter.set_rate(1000);                 // at 1000 B/s those bytes alone would be 83 minutes
  limiter.acquire(1, {});
  const Seconds wait = SteadyClock::now() - start;
  EXPECT_GE(wait.count(), 0.4);
  EXPECT_LT(wait.count(), 2.0);
}

TEST(SpeedLimiter, SleepersWakeWhenTheLimitIsRaisedOrSwitchedOff) {
  for (const std::uint64_t new_rate : {std::uint64_t{0}, std::uint64_t{1'000'000'000}}) {
    SpeedLimiter limiter(100);
    std::atomic<bool> done{false};
    std::thread t([&] {
      limiter.acquire(100'000, CancellationToken());  // 1000 s at the old rate
      done = true;
    });
    std::this_thread::sleep_for(50ms);  // usually asleep by now; it must end either way
    limiter.set_rate(new_rate);
    const auto deadline = SteadyClock::now() + 5s;
    while (!done && SteadyClock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(done) << "rate " << new_rate;
    if (!done) limiter.set_rate(0);
    t.join();
  }
}

// A change that lands while a caller is between reading the rate and going to sleep must wake it
// too. The window is a few instructions wide, so the change is made at many small offsets from
// the call's start; a caller that slept through it would sleep its 1000 s.
TEST(SpeedLimiter, ARateChangeAsACallerGoesToSleepStillWakesIt) {
  int hung = 0;
  for (int round = 0; round < 400; ++round) {
    SpeedLimiter limiter(100);
    std::atomic<bool> started{false}, done{false};
    std::thread t([&] {
      started = true;
      limiter.acquire(100'000, CancellationToken());
      done = true;
    });
    while (!started) {
    }
    volatile int sink = 0;
    for (int spin = 0; spin < round % 200 * 5; ++spin) sink = sink + 1;
    limiter.set_rate(round % 2 == 0 ? 0 : 1'000'000'000);
    const auto deadline = SteadyClock::now() + 5s;
    while (!done && SteadyClock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!done) {
      ++hung;
      limiter.set_rate(0);
    }
    t.join();
  }
  EXPECT_EQ(hung, 0);
}

TEST(SpeedLimiter, SwitchingTheRateUnderLoadNeverHangs) {
  SpeedLimiter limiter(50'000'000);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) limiter.acquire(1000, CancellationToken());
      finished.fetch_add(1);
    });
  }
  std::thread toggler([&] {
    while (!stop) {
      limiter.set_rate(0);
      limiter.set_rate(50'000'000);
    }
  });
  const auto deadline = SteadyClock::now() + 20s;
  while (finished < 8 && SteadyClock::now() < deadline) std::this_thread::sleep_for(10ms);
  stop = true;
  toggler.join();
  limiter.set_rate(0);
  for (auto& t : callers) t.join();
  EXPECT_EQ(finished.load(), 8);
}

TEST(SpeedLimiter, RateFromKibSaturates) {
  EXPECT_EQ(SpeedLimiter::rate_from_kib(1), 1024u);
  EXPECT_EQ(SpeedLimiter::rate_from_kib(UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace vyk
