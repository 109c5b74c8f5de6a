#pragma once
// Carries work from any thread to the main loop. Calls run on the main thread in the order they
// were posted (one queue, drained by one idle source), and posting never waits for the main loop.
// Work posted after the loop stopped is never run.

#include <deque>
#include <functional>
#include <mutex>

namespace vyk::app::shell {

class MainQueue {
 public:
  MainQueue() = default;
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> work);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  unsigned source_ = 0;                      // guarded by mutex_: the idle source while one is due
};

}  // namespace vyk::app::shell
