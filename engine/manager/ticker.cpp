// The 500 ms heartbeat: speed over a window of about three seconds, the running downloads'
// status from their live counters, progress reports, and saves; a save that failed is tried again
// every second until it succeeds.
//
// Saves run on the blocking pool while the ticker goes on measuring and reporting: writing a long
// history takes a while, and the pages' progress must not stall for it. A change the user made
// is saved at the first tick a second after the last save; progress alone waits longer the larger
// the file (kProgressSaveRate), and is saved at once with the next change of the other kind.

#include <algorithm>
#include <future>
#include <utility>

#include "engine/core/tasks.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"

namespace vyk {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTickPeriod = std::chrono::milliseconds(500);
constexpr auto kSpeedWindow = std::chrono::seconds(3);
constexpr auto kSaveInterval = std::chrono::seconds(1);
// Bytes a second that progress-only saves write on average: a history of 100,000 downloads
// (some 75 MB) is then written every two and a half minutes while a download runs, one of 1,000
// (some 750 KB) every 1.5 s, a short one every second.
constexpr std::uint64_t kProgressSaveRate = 512 * 1024;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

Clock::duration Manager::progress_save_interval() const {
  const auto bytes = saver_.state_bytes();
  const auto wait = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / kProgressSaveRate));
  return std::max<Clock::duration>(kSaveInterval, wait);
}

void Manager::ticker_task() {
  Interval timer(kTickPeriod);
  Clock::time_point last_tick = Clock::now();
  Clock::time_point last_save = last_tick;
  bool saves_failing = false;
  std::optional<std::future<SaveFailures>> saving;

  // Takes the outcome of the save under way once it has ended.
  const auto collect = [&](bool wait) {
    if (!saving) return;
    if (!wait && saving->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    SaveFailures failures;
    try {
      failures = saving->get();
    } catch (...) {
      // The save threw before it wrote anything: the state waits for the next try.
      mark_state_dirty();
      failures.state = true;
    }
    saving.reset();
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
  };
  // The shutdown's own save comes after this one.
  struct Drain {
    decltype(collect)& take;
    ~Drain() { take(true); }
  } drain{collect};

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
          e.samples.erase(e.samples.begin());
        }
        const double window = seconds(t - e.samples.front().first);
        const std::uint64_t oldest = e.samples.front().second;
        const double delta = b > oldest ? static_cast<double>(b - oldest) : 0.0;
        e.speed = window > 0.2 ? delta / window : delta / dt;

        const std::uint32_t active = e.stats->active.load();
        const std::uint32_t retrying = e.stats->retrying.load();
        const bool moved = with_record(e.record, [&](DownloadRecord& r) {
          if (!is_active(r.status)) return false;
          const DownloadStatus now = active > 0     ? DownloadStatus::Downloading
                                     : retrying > 0 ? DownloadStatus::Retrying
                                                    : DownloadStatus::Connecting;
          return std::exchange(r.status, now) != now;
        });
        // The running status reaches the file with the slower saves of progress.
        if (moved) mark_progress_dirty();
        snapshots.push_back(snapshot_locked(e));
      }
    }
    if (!snapshots.empty()) emit(ProgressEvent{std::move(snapshots)});

    collect(false);
    if (saving) continue;
    const Clock::duration since = Clock::now() - last_save;
    const bool changed = state_dirty_->load() || settings_dirty_.load();
    if ((changed && since >= kSaveInterval) ||
        (progress_dirty_->load() && since >= progress_save_interval())) {
      state_dirty_->store(false);
      progress_dirty_->store(false);
      try {
        saving = run_blocking([this] { return save_state(); });
      } catch (...) {
        // Not even handed to the pool: nothing was written, so the state waits for the next try.
        mark_state_dirty();
        last_save = Clock::now();
        saves_failing = true;
        emit(SaveFailedEvent{std::string()});
      }
    }
  }
}

}  // namespace vyk
