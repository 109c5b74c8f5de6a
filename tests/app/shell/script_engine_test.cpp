// The JavaScript engine the windows run on (JavaScriptCore, through its GLib API as the bridge's
// answers use it), set up as the program sets it up, while its garbage collector works beside the
// calling thread.
//
// The collector stops every thread that has used the engine by sending it a signal and waiting
// until that thread's handler answers; meanwhile a thread that calls into the engine waits for the
// collector to let go of the heap. Both waits end only if the handler runs while the calling thread
// waits. Under the thread sanitizer the engine's default signal is held back until the thread
// leaves its wait, which it never does: the program's main thread hung exactly so and answered no
// page any more. Collecting all the time makes the meeting certain within a few hundred calls.

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/shell/script_engine.h"

namespace {

constexpr int kCalls = 2000;
// Far beyond what the calls take even under a sanitizer; only a hang reaches it.
constexpr auto kHangLimit = std::chrono::minutes(2);

// Calls into a context of its own `kCalls` times, each call taking the engine and letting it go.
// Returns the sum the script computed, so a wrong answer shows as much as a missing one.
long long call_the_engine_repeatedly() {
  JSCContext* context = jsc_context_new();
  long long sum = 0;
  for (int i = 0; i < kCalls; ++i) {
    const std::string script = "[" + std::to_string(i) + ", {n: 1}].length + " + std::to_string(i);
    JSCValue* value = jsc_context_evaluate(context, script.c_str(), -1);
    sum += jsc_value_to_int32(value);
    g_object_unref(value);
  }
  g_object_unref(context);
  return sum;
}

TEST(ScriptEngine, a_thread_calling_in_while_the_collector_runs_is_answered_every_time) {
  // Both are read once, when the engine starts: this binary starts it only here.
  ASSERT_EQ(setenv("JSC_collectContinuously", "1", 1), 0);
  vyk::app::shell::prepare_script_engine();

  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;  // guarded by mutex
    long long sum = 0;  // guarded by mutex
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread caller([outcome] {
    const long long sum = call_the_engine_repeatedly();
    std::lock_guard lock(outcome->mutex);
    outcome->sum = sum;
    outcome->done = true;
    outcome->ended.notify_all();
  });

  std::unique_lock lock(outcome->mutex);
  if (!outcome->ended.wait_for(lock, kHangLimit, [&] { return outcome->done; })) {
    lock.unlock();
    // The caller stays stuck inside the engine; it cannot be joined.
    caller.detach();
    FAIL() << "a call into the engine never returned: the collector and the caller wait for "
              "each other";
  }
  lock.unlock();
  caller.join();
  // Each call gives 2 + i.
  EXPECT_EQ(outcome->sum, 2LL * kCalls + (kCalls - 1LL) * kCalls / 2);
}

TEST(ScriptEngine, runs_without_its_last_optimizing_tier) {
  vyk::app::shell::prepare_script_engine();
  gboolean ftl = TRUE;
  ASSERT_TRUE(jsc_options_get_boolean("useFTLJIT", &ftl));
  EXPECT_FALSE(ftl);
  // The engine works all the same, optimizing tier and all, on code that runs hot.
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(
      context, "let s = 0; for (let i = 0; i < 2000000; ++i) s = (s + i * 7) % 1000003; s", -1);
  long long expected = 0;
  for (long long i = 0; i < 2000000; ++i) expected = (expected + i * 7) % 1000003;
  EXPECT_EQ(jsc_value_to_double(value), static_cast<double>(expected));
  g_object_unref(value);
  g_object_unref(context);
}

}  // namespace
