#pragma once
// Cancellation tokens. A download's workers, its job and the manager's tasks all watch one; every
// blocking wait in the engine takes a token so that pause, removal and shutdown never hang.
// Cancelling a token cancels its children, never its parent.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace vyk {

// Runs its function once when the token is cancelled (at once when it already is); unregisters on
// destruction. Keep it alive as long as the callback may run.
using CancelCallback = std::unique_ptr<std::stop_callback<std::function<void()>>>;

class CancellationToken {
 public:
  // A new root token, not cancelled.
  CancellationToken();

  // A token that is cancelled when this one is (or on its own), never the other way round.
  CancellationToken child() const;

  void cancel() const;
  bool is_cancelled() const;
  std::stop_token stop_token() const;

  CancelCallback on_cancel(std::function<void()> fn) const;

  // Sleeps for `duration`, waking at once on cancellation. True when the full time passed.
  bool sleep_for(std::chrono::steady_clock::duration duration) const;
  bool sleep_until(std::chrono::steady_clock::time_point deadline) const;

  // Waits on `cv` until `pred` holds, the deadline passes or the token is cancelled; returns
  // `pred()` at the end (false after a timeout or cancellation without it).
  template <class Lock, class Pred>
  bool wait_until(std::condition_variable_any& cv, Lock& lock,
                  std::chrono::steady_clock::time_point deadline, Pred pred) const {
    return cv.wait_until(lock, stop_token(), deadline, std::move(pred));
  }
  template <class Lock, class Pred>
  bool wait(std::condition_variable_any& cv, Lock& lock, Pred pred) const {
    return cv.wait(lock, stop_token(), std::move(pred));
  }

  // Two handles of one token compare equal.
  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }
  // How many handles share this token (the manager uses it to see running tasks let go).
  long use_count() const { return state_.use_count(); }

 private:
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vyk
