#pragma once
// The speed-test commands and the state that ties a running test to the application: the token
// of the test that runs now, so that a newer test or `cancel_speed_test` can stop it.
//
// Each test takes a run number; at its end it removes the stored token only while that token is
// still its own, so an older test that ends late never clears the entry of the newer one.
//
// Threading: `speed_test_command` is a task command and blocks for the whole test (up to about
// 16 s); `cancel_speed_test_command` runs on the main thread. The state's lock is held only to
// store, swap or take the token, never across the test.

#include <cstdint>
#include <mutex>
#include <optional>

#include "app/core/app_handle.h"
#include "app/core/command.h"
#include "engine/core/cancellation.h"
#include "engine/speedtest/speed_test.h"

namespace vyk::app {

inline constexpr const char* kSpeedTestEvent = "vyk://speedtest";

// One per process, shared by the two commands.
class SpeedTest {
 public:
  // Stores a new test's token and cancels the one stored before. Returns the run number.
  std::uint64_t begin(const CancellationToken& token);
  // Lets go of the token of run `run` when it is still the stored one (without cancelling it).
  void end(std::uint64_t run);
  // Takes the stored token out and cancels it; nothing when no test runs.
  void cancel();

 private:
  std::mutex mutex_;
  std::uint64_t next_run_ = 1;              // guarded by mutex_
  std::uint64_t run_ = 0;                   // guarded by mutex_
  std::optional<CancellationToken> token_;  // guarded by mutex_
};

// The program's test: the service of service_endpoints() and the shape of SpeedTestConfig.
SpeedTestConfig program_speed_test_config();

// Runs a test, sending every progress figure as "vyk://speedtest" {phase, mbps} to all windows.
// Answers {down_mbps, up_mbps}; null when it was cancelled; or "speed test server could not be
// reached".
CommandResult speed_test_command(SpeedTest& state, AppHandle& app,
                                 const SpeedTestConfig& config = program_speed_test_config());
CommandResult cancel_speed_test_command(SpeedTest& state);

}  // namespace vyk::app
