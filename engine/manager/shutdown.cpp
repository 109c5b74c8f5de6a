// The orderly stop: cancel every download, give their tasks a moment to end, save.

#include <chrono>
#include <mutex>

#include "engine/core/log.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"

namespace vyk {

namespace {
constexpr auto kWaitLimit = std::chrono::seconds(5);
}  // namespace

SaveFailures Manager::shutdown() {
  // Set before any token is cancelled, so every task that ends because of it already sees it.
  if (shutting_down_.exchange(true)) return {};
  stop_.cancel();
  {
    std::lock_guard lock(state_mutex_);
    for (auto& [id, e] : state_->jobs) {
      if (e.running()) e.cancel->cancel();
    }
  }
  {
    std::unique_lock lock(tasks_->mutex);
    // A download's job may be slow to notice its token; it gets a moment, not a veto.
    tasks_->ended.wait_until(lock, std::chrono::steady_clock::now() + kWaitLimit,
                             [&] { return tasks_->downloads == 0; });
    // The ticker, the scheduler and re-synchronisations end at once on the stop token. Waited
    // for to the end: one still saving would otherwise write after the last save, and one still
    // running when the program exits would log into a logger being destroyed.
    tasks_->ended.wait(lock, [&] { return tasks_->background == 0; });
  }
  SaveFailures failures = save_state();
  if (failures.any()) {
    log::get(log::kManager)->error(manager_texts::kLastSaveFailed, failures.text);
  }
  // Nothing of this Manager writes the folder any more: the next manager may start on it.
  folder_lock_.reset();
  return failures;
}

}  // namespace vyk
