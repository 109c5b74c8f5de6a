// The orderly stop: cancel every download, give their tasks a moment to end, save.

#include <thread>

#include "engine/core/log.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"

namespace vyk {

namespace {
constexpr auto kWaitLimit = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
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
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    bool any_running = false;
    {
      std::lock_guard lock(state_mutex_);
      for (const auto& [id, e] : state_->jobs) any_running = any_running || e.running();
    }
    if (!any_running) break;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kPollInterval);
  }
  SaveFailures failures = save_state();
  if (failures.any()) {
    log::get(log::kManager)->error(manager_texts::kLastSaveFailed, failures.text);
  }
  return failures;
}

}  // namespace vyk
