// The speed-test commands: events to the windows, a newer test stopping an older one, cancelling.

#include <gtest/gtest.h>

#include <future>

#include "app/services/service_endpoints.h"
#include "app/services/speed_test_command.h"
#include "tests/support/recording_app_handle.h"
#include "tests/support/service_standins.h"
#include "tests/support/temp_dir.h"

namespace vyk::app {
namespace {

using namespace std::chrono_literals;

class SpeedTestCommandTest : public ::testing::Test {
 protected:
  SpeedTestConfig config(std::chrono::steady_clock::duration phase) {
    SpeedTestConfig c;
    c.origin = service.origin();
    c.phase_limit = phase;
    return c;
  }
  // Waits until `n` progress events were sent.
  bool progress_events(std::size_t n) {
    return app.wait_until(
        [n](const test::RecordingAppHandle& a) {
          return a.payloads("vyk://speedtest").size() >= n;
        },
        30s);
  }

  test::SpeedTestService service;
  test::RecordingAppHandle app;
  SpeedTest state;
};

TEST_F(SpeedTestCommandTest, AnswersBothFiguresAndSendsProgress) {
  // Each phase must move bytes before it ends. On a loaded machine the first piece of a download
  // or the first whole upload came as late as half a second into its phase, so a phase of 600 ms
  // sometimes moved nothing; two seconds leave room for that even under a sanitizer.
  const auto result = speed_test_command(state, app, config(2s));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_GT(result->parse().at("down_mbps").get<double>(), 0);
  EXPECT_GT(result->parse().at("up_mbps").get<double>(), 0);
  const auto events = app.payloads("vyk://speedtest");
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().at("phase"), "down");
  EXPECT_EQ(events.back().at("phase"), "up");
  for (const auto& e : events) EXPECT_TRUE(e.at("mbps").is_number()) << e;
  EXPECT_TRUE(app.emitted().size() == events.size());  // nothing else is sent
}

TEST_F(SpeedTestCommandTest, CancelAnswersNull) {
  auto running =
      std::async(std::launch::async, [&] { return speed_test_command(state, app, config(10min)); });
  ASSERT_TRUE(progress_events(1));
  EXPECT_EQ(cancel_speed_test_command(state).value().parse(), nullptr);
  const auto result = running.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, "null");
  EXPECT_TRUE(service.upload_sizes().empty());
  // With nothing running, cancelling changes nothing.
  EXPECT_EQ(cancel_speed_test_command(state).value().parse(), nullptr);
  EXPECT_EQ(cancel_speed_test_command(state).value().parse(), nullptr);
}

// The older test answers null; the newer one keeps its token after the older one ended, so a
// cancel still reaches it.
TEST_F(SpeedTestCommandTest, ANewerTestStopsTheOlderOne) {
  auto older =
      std::async(std::launch::async, [&] { return speed_test_command(state, app, config(10min)); });
  ASSERT_TRUE(progress_events(1));
  auto newer =
      std::async(std::launch::async, [&] { return speed_test_command(state, app, config(10min)); });
  const auto old_result = older.get();
  ASSERT_TRUE(old_result.ok());
  EXPECT_EQ(old_result->text, "null");
  ASSERT_EQ(newer.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(cancel_speed_test_command(state).ok());
  const auto new_result = newer.get();
  ASSERT_TRUE(new_result.ok());
  EXPECT_EQ(new_result->text, "null");
}

TEST_F(SpeedTestCommandTest, UnreachableServiceIsTheCommandsError) {
  SpeedTestConfig c = config(600ms);
  c.origin = test::refused_origin();
  EXPECT_EQ(speed_test_command(state, app, c).error(), "speed test server could not be reached");
}

// The service over https may move within https, never off it: what a plain-http hop measured
// would be anyone's on the path to make up.
TEST_F(SpeedTestCommandTest, ARedirectThatLeavesHttpsIsNotFollowed) {
  test::TempDir dir;
  test::TestCertificate cert{dir.path()};
  test::StandInServer secure{cert};
  const std::string plain = service.origin();
  secure.server().Get("/__down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain + std::string(kSpeedTestDownloadPath), 302);
  });
  secure.server().Post("/__up", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain + std::string(kSpeedTestUploadPath), 307);
  });
  SpeedTestConfig c = config(1s);
  c.origin = secure.origin();
  c.ca_file = cert.cert_file().string();
  const auto result = speed_test_command(state, app, c);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "speed test server could not be reached");
  EXPECT_EQ(service.downloads(), 0u);
  EXPECT_EQ(service.uploads(), 0u);
}

TEST(ServiceEndpoints, AreTheBuildsConstantsUnlessOverridesAreBuiltIn) {
  ::setenv("VYK_SPEEDTEST_ORIGIN", "http://127.0.0.1:9", 1);
  const ServiceEndpoints& e = service_endpoints();
  if (service_overrides_enabled()) {
    EXPECT_EQ(e.speedtest_origin, "http://127.0.0.1:9");
  } else {
    EXPECT_EQ(e.speedtest_origin, "https://speed.cloudflare.com");
  }
  EXPECT_TRUE(e.update_address.starts_with("https://")) << e.update_address;
  EXPECT_TRUE(e.update_address.ends_with("/update")) << e.update_address;
  EXPECT_TRUE(e.website_address.starts_with("https://")) << e.website_address;
}

}  // namespace
}  // namespace vyk::app
