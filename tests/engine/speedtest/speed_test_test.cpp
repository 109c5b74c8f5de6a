// The speed test against a loopback stand-in of the service, with the phases shortened.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "engine/core/json_write.h"
#include "engine/speedtest/speed_test.h"
#include "tests/support/sanitizer.h"
#include "tests/support/service_standins.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;

// Every progress report, in order; waits on them without sleeping.
class ProgressLog {
 public:
  SpeedTestProgressCallback callback() {
    return [this](const SpeedTestProgress& p) {
      std::lock_guard lock(mutex_);
      reports_.push_back(p);
      cv_.notify_all();
    };
  }
  std::vector<SpeedTestProgress> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return reports_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SpeedTestProgress> reports_;
};

class SpeedTestTest : public ::testing::Test {
 protected:
  // Three seconds a phase: the tests need bytes moved in each phase, and from every upload worker.
  // On a loaded machine a one-second upload phase saw only one of the three workers' first
  // uploads answered. Under the thread sanitizer on a busy machine the first byte of a download
  // has come more than three seconds into its phase: there the phases keep the program's own
  // length.
  static inline const std::chrono::steady_clock::duration kPhase =
      test::kUnderSanitizer ? SpeedTestConfig{}.phase_limit : std::chrono::seconds(3);

  SpeedTestConfig config(std::chrono::steady_clock::duration phase = kPhase) {
    SpeedTestConfig c;
    c.origin = service.origin();
    c.phase_limit = phase;
    return c;
  }
  HttpClient client = build_http_client(kSpeedTestUserAgent).value();
  test::SpeedTestService service;
  ProgressLog log;
};

TEST_F(SpeedTestTest, MeasuresBothPhasesAndReportsAsItGoes) {
  const auto result = run_speed_test(client, config(), CancellationToken(), log.callback());
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_GT(result->down_mbps, 0);
  EXPECT_GT(result->up_mbps, 0);

  // Every "down" report before every "up" one, the first of each phase at once, and more than
  // one per phase.
  const auto reports = log.reports();
  const auto first_up =
      std::find_if(reports.begin(), reports.end(), [](const auto& p) { return p.phase == "up"; });
  ASSERT_NE(first_up, reports.end());
  EXPECT_TRUE(
      std::all_of(reports.begin(), first_up, [](const auto& p) { return p.phase == "down"; }));
  EXPECT_TRUE(std::all_of(first_up, reports.end(), [](const auto& p) { return p.phase == "up"; }));
  EXPECT_GE(first_up - reports.begin(), 2);
  EXPECT_GE(reports.end() - first_up, 2);
  EXPECT_GT(std::prev(first_up)->mbps, 0);
  EXPECT_GT(reports.back().mbps, 0);

  // Six download workers then three upload workers, each upload the same 1 MiB of zeros, all
  // with the test's own user agent.
  EXPECT_GE(service.downloads(), 6u);
  EXPECT_GE(service.uploads(), 3u);
  for (const auto size : service.upload_sizes()) EXPECT_EQ(size, 1024u * 1024u);
  EXPECT_EQ(service.uploads_not_zero(), 0u);
  for (const auto& ua : service.user_agents()) EXPECT_EQ(ua, kSpeedTestUserAgent);
}

TEST_F(SpeedTestTest, RefusedUploadsGiveZeroNotAnError) {
  service.set_uploads_refused(true);
  const auto result = run_speed_test(client, config(), CancellationToken(), log.callback());
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_GT(result->down_mbps, 0);
  EXPECT_EQ(result->up_mbps, 0);
  EXPECT_FALSE(service.upload_sizes().empty());  // they were tried, and retried
}

TEST_F(SpeedTestTest, UnreachableServiceFailsWithoutAnUploadPhase) {
  SpeedTestConfig c = config(600ms);
  c.origin = test::refused_origin();
  const auto result = run_speed_test(client, c, CancellationToken(), log.callback());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "speed test server could not be reached");
  for (const auto& p : log.reports()) {
    EXPECT_EQ(p.phase, "down");
    EXPECT_EQ(p.mbps, 0);
  }
}

TEST_F(SpeedTestTest, CancelEndsTheTestAtOnce) {
  CancellationToken token;
  // A phase far longer than any test: only the cancel can end it.
  auto running = std::async(std::launch::async, [&] {
    return run_speed_test(client, config(10min), token, log.callback());
  });
  ASSERT_TRUE(log.wait_for(2));
  token.cancel();
  const auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(EngineError::Kind::Cancelled));
  for (const auto& p : log.reports()) EXPECT_EQ(p.phase, "down");
  EXPECT_TRUE(service.upload_sizes().empty());
}

TEST_F(SpeedTestTest, CancelledBeforeItStartsSendsNothingUpward) {
  CancellationToken token;
  token.cancel();
  const auto result = run_speed_test(client, config(10min), token, log.callback());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(EngineError::Kind::Cancelled));
  EXPECT_TRUE(service.upload_sizes().empty());
}

TEST(SpeedTestJson, PayloadAndResultKeysInOrder) {
  EXPECT_EQ(json::to_json(SpeedTestProgress{"down", 12.5}), "{\"phase\":\"down\",\"mbps\":12.5}");
  EXPECT_EQ(json::to_json(SpeedTestResult{100.0, 0.0}), "{\"down_mbps\":100.0,\"up_mbps\":0.0}");
}

}  // namespace
}  // namespace vyk
