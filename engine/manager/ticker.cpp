// The 500 ms heartbeat: speed over a window of about three seconds, the running downloads'
// status from their live counters, progress reports, and saves at most once a second; a save that
// failed is tried again at that rhythm until it succeeds.

#include <algorithm>

#include "engine/core/tasks.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"

namespace vyk {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTickPeriod = std::chrono::milliseconds(500);
constexpr auto kSpeedWindow = std::chrono::seconds(3);
constexpr auto kSaveInterval = std::chrono::seconds(1);

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

void Manager::ticker_task() {
  Interval timer(kTickPeriod);
  Clock::time_point last_tick = Clock::now();
  Clock::time_point last_save = last_tick;
  bool saves_failing = false;
  while (timer.tick(stop_)) {
    if (shutting_down_.load()) return;
    const Clock::time_point now = Clock::now();
    const double dt = std::max(now > last_tick ? seconds(now - last_tick) : 0.0, 0.001);
    last_tick = now;

    std::vector<DownloadSnapshot> snapshots;
    {
      std::lock_guard lock(state_mutex_);
      for (auto& [id, e] : state_->jobs) {
        if (!e.running()) continue;
        const std::uint64_t b = e.stats->bytes.load();
        const Clock::time_point t = Clock::now();
        if (b < e.last_bytes) e.samples.clear();  // the counter started afresh
        e.last_bytes = b;
        e.samples.emplace_back(t, b);
        while (e.samples.size() >= 3 && t - e.samples.front().first > kSpeedWindow) {
          e.samples.pop_front();
        }
        const double window = seconds(t - e.samples.front().first);
        const std::uint64_t oldest = e.samples.front().second;
        const double delta = b > oldest ? static_cast<double>(b - oldest) : 0.0;
        e.speed = window > 0.2 ? delta / window : delta / dt;

        const std::uint32_t active = e.stats->active.load();
        const std::uint32_t retrying = e.stats->retrying.load();
        with_record(e.record, [&](DownloadRecord& r) {
          if (!is_active(r.status)) return;
          r.status = active > 0     ? DownloadStatus::Downloading
                     : retrying > 0 ? DownloadStatus::Retrying
                                    : DownloadStatus::Connecting;
        });
        snapshots.push_back(snapshot_locked(e));
      }
    }
    if (!snapshots.empty()) emit(ProgressEvent{std::move(snapshots)});

    if ((state_dirty_->load() || settings_dirty_.load()) &&
        Clock::now() - last_save >= kSaveInterval) {
      state_dirty_->store(false);
      SaveFailures failures;
      try {
        failures = run_blocking([this] { return save_state(); }).get();
      } catch (...) {
        // Not even handed to the pool: nothing was written, so the state waits for the next try.
        mark_state_dirty();
        failures.state = true;
      }
      last_save = Clock::now();
      // A failed save left its flag set, so it comes again a second later, until it succeeds.
      // The pages hear of every failed try and of the first success after them.
      if (failures.any()) {
        saves_failing = true;
        emit(SaveFailedEvent{failures.text});
      } else if (saves_failing) {
        saves_failing = false;
        emit(SaveRecoveredEvent{});
      }
    }
  }
}

}  // namespace vyk
