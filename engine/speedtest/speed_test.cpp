#include "engine/speedtest/speed_test.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "engine/core/json_write.h"
#include "engine/core/tasks.h"

namespace vyk {
namespace {

using Clock = std::chrono::steady_clock;
using Counter = std::atomic<std::uint64_t>;

enum class WorkerKind { Download, Upload };

// True after the full pause; false when the phase ended meanwhile.
bool pause_before_retry(const SpeedTestConfig& config, const CancellationToken& phase) {
  return phase.sleep_for(config.retry_pause);
}

bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

void download_worker(const HttpClient& client, const SpeedTestConfig& config, Counter& counter,
                     const CancellationToken& phase) {
  const std::string url = config.origin + std::string(kSpeedTestDownloadPath);
  while (!phase.is_cancelled()) {
    auto response = client.get(url, HeaderMap(), phase);
    if (!response.ok() || !is_success(response->status())) {
      if (phase.is_cancelled() || !pause_before_retry(config, phase)) return;
      continue;
    }
    for (;;) {
      auto piece = response->read(phase, deadline_after(config.piece_wait));
      if (!piece.ok()) {
        if (phase.is_cancelled() || !pause_before_retry(config, phase)) return;
        break;
      }
      if (piece->empty()) break;  // the whole body came: ask again at once
      counter.fetch_add(piece->size(), std::memory_order_relaxed);
    }
  }
}

void upload_worker(const HttpClient& client, const SpeedTestConfig& config, Counter& counter,
                   const CancellationToken& phase) {
  const std::string url = config.origin + std::string(kSpeedTestUploadPath);
  // Made once; every request sends these same bytes.
  const std::vector<char> body(config.upload_body_bytes, 0);
  while (!phase.is_cancelled()) {
    auto response = client.post(url, HeaderMap(), body, phase);
    if (!response.ok() || !is_success(response->status())) {
      if (phase.is_cancelled() || !pause_before_retry(config, phase)) return;
      continue;
    }
    // The body went out before the status came back; the answer itself is not wanted.
    counter.fetch_add(body.size(), std::memory_order_relaxed);
  }
}

double megabits_per_second(std::uint64_t bytes, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return static_cast<double>(bytes) * 8.0 / 1'000'000.0 / std::max(seconds, 0.001);
}

double measure_phase(std::string_view phase, WorkerKind kind, const HttpClient& client,
                     const SpeedTestConfig& config, const CancellationToken& test,
                     const SpeedTestProgressCallback& on_progress) {
  auto counter = std::make_shared<Counter>(0);
  auto running = std::make_shared<std::atomic<std::size_t>>(0);
  const std::size_t workers =
      kind == WorkerKind::Download ? config.download_workers : config.upload_workers;
  const auto start = Clock::now();
  TaskSet<void> set(test);  // its token is the phase's: a child of the test's
  for (std::size_t i = 0; i < workers; ++i) {
    running->fetch_add(1);
    set.spawn([&client, &config, kind, counter, running](const CancellationToken& c) {
      if (kind == WorkerKind::Download) {
        download_worker(client, config, *counter, c);
      } else {
        upload_worker(client, config, *counter, c);
      }
      running->fetch_sub(1);
    });
  }

  // Ticks are kept on their schedule: one that comes late (a slow callback) is reported at once
  // rather than skipped.
  auto next_tick = start;
  while (test.sleep_until(next_tick)) {
    const auto elapsed = Clock::now() - start;
    if (on_progress) {
      on_progress(
          SpeedTestProgress{std::string(phase), megabits_per_second(counter->load(), elapsed)});
    }
    if (elapsed >= config.phase_limit || running->load() == 0) break;
    next_tick += config.progress_interval;
  }
  set.cancel();
  const auto end = Clock::now();
  set.join_all();
  // The phase's time ends when it is told to stop; bytes that still arrive while the workers wind
  // down count toward it, as the counter is read once they have all ended.
  return megabits_per_second(counter->load(), end - start);
}

}  // namespace

Result<SpeedTestResult> run_speed_test(const HttpClient& client, const SpeedTestConfig& config,
                                       const CancellationToken& cancel,
                                       const SpeedTestProgressCallback& on_progress) {
  const double down =
      measure_phase("down", WorkerKind::Download, client, config, cancel, on_progress);
  if (cancel.is_cancelled()) return EngineError::cancelled();
  if (!(down > 0)) return EngineError::other(std::string(kSpeedTestUnreachable));
  const double up = measure_phase("up", WorkerKind::Upload, client, config, cancel, on_progress);
  if (cancel.is_cancelled()) return EngineError::cancelled();
  return SpeedTestResult{down, up};
}

void write_json(json::Writer& w, const SpeedTestResult& r) {
  w.begin_object();
  w.field("down_mbps", r.down_mbps);
  w.field("up_mbps", r.up_mbps);
  w.end_object();
}

void write_json(json::Writer& w, const SpeedTestProgress& p) {
  w.begin_object();
  w.field("phase", p.phase);
  w.field("mbps", p.mbps);
  w.end_object();
}

}  // namespace vyk
