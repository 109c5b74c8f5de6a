/*
 * Ties each running speed test to a stored token through which it can be stopped from outside. The
 * command stores a fresh token, runs the test with it while progress goes out as events, and lets
 * go of the token before it answers. A newer test or a cancel command takes the stored token out
 * under the lock and cancels it afterwards.
 */
#include "app/services/speed_test_command.h"

#include "app/core/command.h"
#include "app/services/service_endpoints.h"

namespace vyk::app {

std::uint64_t SpeedTest::begin(const CancellationToken& token) {
  std::optional<CancellationToken> older;
  std::uint64_t run = 0;
  {
    std::lock_guard lock(mutex_);
    run = next_run_++;
    run_ = run;
    older = std::exchange(token_, token);
  }
  if (older) older->cancel();
  return run;
}

void SpeedTest::end(std::uint64_t run) {
  std::lock_guard lock(mutex_);
  // After a cancel the token is gone while run_ still holds the old number, so both are checked.
  if (token_ && run_ == run) token_.reset();
}

void SpeedTest::cancel() {
  std::optional<CancellationToken> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(token_, std::nullopt);
  }
  if (taken) taken->cancel();
}

SpeedTestConfig program_speed_test_config() {
  SpeedTestConfig config;
  config.origin = service_endpoints().speedtest_origin;
  config.ca_file = service_endpoints().ca_file;
  return config;
}

CommandResult speed_test_command(SpeedTest& state, AppHandle& app, const SpeedTestConfig& config) {
  const CancellationToken token;
  // Registered before the client is built, so a cancel during set-up already reaches this run.
  const std::uint64_t run = state.begin(token);
  auto client = build_http_client(kSpeedTestUserAgent,
                                  HttpClientOptions{.ca_file = config.ca_file, .keep_https = true});
  if (!client.ok()) {
    state.end(run);
    return client.error().to_string();
  }
  auto result = run_speed_test(*client, config, token, [&app](const SpeedTestProgress& p) {
    app.emit(kSpeedTestEvent, record_json(p));
  });
  state.end(run);
  if (!result.ok()) {
    // A stopped test is an expected end, so it answers like a finished command, not with an error
    // text.
    if (result.error().is(EngineError::Kind::Cancelled)) return done();
    return result.error().to_string();
  }
  return record_json(*result);
}

CommandResult cancel_speed_test_command(SpeedTest& state) {
  state.cancel();
  return done();
}

}  // namespace vyk::app
