#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/cancellation.h"
#include "engine/core/tasks.h"

using namespace std::chrono_literals;
using vyk::CancellationToken;
using Clock = std::chrono::steady_clock;

TEST(CancellationToken, ParentCancelsChildrenButNotTheReverse) {
  CancellationToken root;
  auto child = root.child();
  auto grandchild = child.child();
  auto sibling = root.child();

  grandchild.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());

  root.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(sibling.is_cancelled());
  // A child made after the cancel starts cancelled.
  EXPECT_TRUE(root.child().is_cancelled());
}

TEST(CancellationToken, CallbacksRunOnceOnCancelOrAtOnceWhenAlreadyCancelled) {
  CancellationToken t;
  std::atomic<int> calls{0};
  auto reg = t.on_cancel([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  t.cancel();
  t.cancel();
  EXPECT_EQ(calls, 1);
  auto late = t.on_cancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(CancellationToken, DroppedCallbackDoesNotRun) {
  CancellationToken t;
  std::atomic<int> calls{0};
  {
    auto reg = t.on_cancel([&] { ++calls; });
  }
  t.cancel();
  EXPECT_EQ(calls, 0);
}

TEST(CancellationToken, SleepRunsItsTimeOrWakesAtOnceOnCancel) {
  CancellationToken t;
  auto start = Clock::now();
  EXPECT_TRUE(t.sleep_for(30ms));
  EXPECT_GE(Clock::now() - start, 30ms);

  CancellationToken root;
  auto child = root.child();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    root.cancel();
  });
  start = Clock::now();
  EXPECT_FALSE(child.sleep_for(1h));
  // Far below the hour asked for: the wait ended with the cancel.
  EXPECT_LT(Clock::now() - start, 1min);
  canceller.join();
}

TEST(CancellationToken, ConditionWaitWakesOnCancel) {
  CancellationToken t;
  std::mutex m;
  std::condition_variable_any cv;
  std::thread canceller([&] { t.cancel(); });
  std::unique_lock lock(m);
  EXPECT_FALSE(t.wait(cv, lock, [] { return false; }));
  lock.unlock();
  canceller.join();
}

TEST(TaskSet, GivesResultsInTheOrderTasksEnd) {
  vyk::TaskSet<int> set;
  std::atomic<bool> release_first{false};
  set.spawn([&](const CancellationToken&) {
    while (!release_first) std::this_thread::yield();
    return 1;
  });
  set.spawn([](const CancellationToken&) { return 2; });
  auto first = set.join_next();
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(first->value(), 2);
  release_first = true;
  auto second = set.join_next();
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ(second->value(), 1);
  EXPECT_FALSE(set.join_next().has_value());
}

TEST(TaskSet, ReportsAThrowingTaskAsACrash) {
  vyk::TaskSet<void> set;
  set.spawn([](const CancellationToken&) { throw std::runtime_error("boom"); });
  auto r = set.join_next();
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().message, "boom");
}

TEST(TaskSet, DestroyingTheSetCancelsAndJoinsItsTasks) {
  CancellationToken parent;
  std::atomic<int> finished{0};
  {
    vyk::TaskSet<void> set(parent);
    for (int i = 0; i < 4; ++i)
      set.spawn([&](const CancellationToken& t) {
        t.sleep_for(1h);
        ++finished;
      });
  }
  EXPECT_EQ(finished, 4);
  EXPECT_FALSE(parent.is_cancelled());
}

TEST(TaskSet, JoinWithDeadlineTellsTimeoutFromEmpty) {
  vyk::TaskSet<int> set;
  bool timed_out = false;
  EXPECT_FALSE(set.join_next_until(Clock::now() + 10ms, timed_out).has_value());
  EXPECT_FALSE(timed_out);
  set.spawn([](const CancellationToken& t) {
    t.sleep_for(1h);
    return 7;
  });
  EXPECT_FALSE(set.join_next_until(Clock::now() + 10ms, timed_out).has_value());
  EXPECT_TRUE(timed_out);
  set.cancel();
  auto r = set.join_next();
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(r->value(), 7);
}

TEST(Interval, FirstTickAtOnceThenEveryPeriodSkippingLateOnes) {
  CancellationToken t;
  // A period long beside the pauses a busy machine gives a thread, so "at once" and "waited"
  // cannot be confused.
  constexpr auto period = 250ms;
  vyk::Interval iv(period);
  auto start = Clock::now();
  ASSERT_TRUE(iv.tick(t));
  EXPECT_LT(Clock::now() - start, period);
  ASSERT_TRUE(iv.tick(t));
  EXPECT_GE(Clock::now() - start, period);

  // Busy for several periods: the next tick is not a burst of the missed ones. The late tick
  // comes at once and the one after it waits for the next boundary (100 ms on).
  std::this_thread::sleep_for(650ms);
  auto before = Clock::now();
  ASSERT_TRUE(iv.tick(t));
  auto after_first = Clock::now();
  ASSERT_TRUE(iv.tick(t));
  auto after_second = Clock::now();
  EXPECT_LT(after_first - before, period);
  EXPECT_GE(after_second - after_first, 5ms);
}

TEST(Interval, CancelledTokenEndsTheWait) {
  CancellationToken t;
  vyk::Interval iv(1h);
  ASSERT_TRUE(iv.tick(t));
  std::thread canceller([&] { t.cancel(); });
  EXPECT_FALSE(iv.tick(t));
  canceller.join();
}

TEST(BlockingPool, RunsWorkOffTheCallerAndManyAtOnce) {
  const auto caller = std::this_thread::get_id();
  auto f = vyk::run_blocking([] { return std::this_thread::get_id(); });
  EXPECT_NE(f.get(), caller);

  // Work that waits on other work must not deadlock the pool.
  std::promise<void> gate;
  auto shared_gate = gate.get_future().share();
  auto waiter = vyk::run_blocking([shared_gate] {
    shared_gate.wait();
    return 1;
  });
  auto opener = vyk::run_blocking([&gate] {
    gate.set_value();
    return 2;
  });
  EXPECT_EQ(opener.get(), 2);
  EXPECT_EQ(waiter.get(), 1);
}

TEST(Spawn, RunsDetachedTasksAndSurvivesAThrow) {
  std::promise<int> p;
  auto f = p.get_future();
  vyk::spawn([&p] { p.set_value(5); });
  vyk::spawn([] { throw std::runtime_error("task failure is logged, not fatal"); });
  EXPECT_EQ(f.get(), 5);
  // The value arrives while its task is still inside set_value, and the throwing task may still
  // be logging: the test ends (destroying the promise, then the program's logger) only once both
  // tasks are over.
  ASSERT_TRUE(vyk::wait_for_spawned_tasks(std::chrono::steady_clock::now() + 60s));
  EXPECT_EQ(vyk::running_spawned_tasks(), 0u);
}
