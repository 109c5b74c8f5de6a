#include "app/browser/theme_installs.h"

#include <deque>
#include <mutex>

#include "engine/core/tasks.h"

namespace vyk::app::browser {

struct ThemeInstalls::State {
  Install install;
  std::mutex queue_mutex;
  std::deque<std::string> waiting;  // guarded by queue_mutex
  bool running = false;             // guarded by queue_mutex: a worker is draining `waiting`
};

ThemeInstalls::ThemeInstalls(Install install) : state_(std::make_shared<State>()) {
  state_->install = std::move(install);
}

bool ThemeInstalls::request(std::string path) {
  {
    std::lock_guard lock(state_->queue_mutex);
    if (state_->waiting.size() >= kMaxWaiting) return false;
    state_->waiting.push_back(std::move(path));
    if (state_->running) return true;
    state_->running = true;
  }
  // The worker holds the state, so it may outlive this object; nobody joins it.
  spawn([state = state_] {
    while (true) {
      std::string next;
      {
        std::lock_guard lock(state->queue_mutex);
        if (state->waiting.empty()) {
          state->running = false;
          return;
        }
        next = std::move(state->waiting.front());
        state->waiting.pop_front();
      }
      try {
        state->install(std::move(next));
      } catch (...) {
        // An install reports its own failures; one that threw must not stop the others.
      }
    }
  });
  return true;
}

}  // namespace vyk::app::browser
