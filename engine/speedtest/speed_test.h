#pragma once
// The connection's speed, measured against a speed-test service: first six download workers,
// then three upload workers, each phase for at most 8 seconds. The figure of a phase is the bytes
// its workers moved, in megabits (10^6 bits) per second of the phase's time.
//
// A worker repeats its request until the phase cancels it: a download worker asks for 25 MB and
// counts every piece of the body as it arrives (then asks again at once); an upload worker POSTs
// the same 1 MiB of zeros again and again and counts it once the answer's status arrives. A
// failed request or a body that stops for 5 seconds is never reported: the worker pauses half a
// second and tries again, so a flaky connection shows as a lower figure, not an error. Only a
// download phase that moved nothing at all fails the test.
//
// Threading: `run_speed_test` blocks its caller for the whole test and calls `on_progress` from
// that thread, once when a phase has started its workers and then every 250 ms. The workers run
// on threads of their own and share their phase's byte counter through atomic additions only.
// Cancelling the test's token ends the running phase at once; the workers are then joined before
// `run_speed_test` returns.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/cancellation.h"
#include "engine/core/engine_error.h"
#include "engine/core/json_fwd.h"
#include "engine/core/result.h"
#include "engine/transfer/http_client.h"

namespace vyk {

inline constexpr std::string_view kSpeedTestUserAgent = "VeltrixDownloadManager-SpeedTest";
inline constexpr std::string_view kSpeedTestUnreachable = "speed test server could not be reached";

// The service's paths, below its origin.
inline constexpr std::string_view kSpeedTestDownloadPath = "/__down?bytes=25000000";
inline constexpr std::string_view kSpeedTestUploadPath = "/__up";

struct SpeedTestResult {
  double down_mbps = 0;
  double up_mbps = 0;
};

// One live figure: phase "down" or "up".
struct SpeedTestProgress {
  std::string phase;
  double mbps = 0;
};

void write_json(json::Writer& w, const SpeedTestResult& r);
void write_json(json::Writer& w, const SpeedTestProgress& p);

// The service and the test's shape. The program uses these values; tests shorten the phases.
struct SpeedTestConfig {
  // Scheme and host of the service, without a final "/" ("https://speed.example").
  std::string origin;
  // Authorities to trust instead of the system's (a PEM file), for a stand-in of the service.
  std::optional<std::string> ca_file;
  std::chrono::steady_clock::duration phase_limit = std::chrono::seconds(8);
  std::size_t download_workers = 6;
  std::size_t upload_workers = 3;
  std::size_t upload_body_bytes = 1024 * 1024;
  std::chrono::steady_clock::duration progress_interval = std::chrono::milliseconds(250);
  // After a failed request, before the next.
  std::chrono::steady_clock::duration retry_pause = std::chrono::milliseconds(500);
  // Longest wait for the next piece of a download body.
  std::chrono::steady_clock::duration piece_wait = std::chrono::seconds(5);
};

using SpeedTestProgressCallback = std::function<void(const SpeedTestProgress&)>;

// Both figures; `Cancelled` when `cancel` fired (before or during either phase); `Other`
// "speed test server could not be reached" when the download phase moved nothing (the upload
// phase then does not run). An upload figure of 0 is a result, not an error.
Result<SpeedTestResult> run_speed_test(const HttpClient& client, const SpeedTestConfig& config,
                                       const CancellationToken& cancel,
                                       const SpeedTestProgressCallback& on_progress);

}  // namespace vyk
