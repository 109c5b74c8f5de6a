/*
 * Shares one stop state among the copies of a token and links tokens into a tree. Copies hold the
 * same State, so cancelling one is seen by the others, while child() makes a new State whose
 * callback on the parent's stop source passes the request down. Waits and callbacks hang on the
 * same source, so one cancel() wakes sleepers and runs registered functions.
 */
#include "engine/core/cancellation.h"

#include <optional>

namespace vyk {

struct CancellationToken::State {
  std::stop_source source;
  // Links a child to its parent: the parent's stop requests this one's. Destroyed with the child,
  // which unregisters it from the parent.
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken CancellationToken::child() const {
  auto st = std::make_shared<State>();
  // The callback holds a copy of the source, which shares its stop state. Capturing `st` instead
  // would make the State own itself through parent_link and never be freed.
  std::stop_source child_source = st->source;
  // With an already cancelled parent the callback runs inside emplace, so the child is returned
  // cancelled.
  st->parent_link.emplace(state_->source.get_token(),
                          std::function<void()>([child_source]() mutable {
                            child_source.request_stop();
                          }));
  return CancellationToken(std::move(st));
}

void CancellationToken::cancel() const { state_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return state_->source.stop_requested(); }

std::stop_token CancellationToken::stop_token() const { return state_->source.get_token(); }

CancelCallback CancellationToken::on_cancel(std::function<void()> fn) const {
  return std::make_unique<std::stop_callback<std::function<void()>>>(stop_token(), std::move(fn));
}

bool CancellationToken::sleep_for(std::chrono::steady_clock::duration duration) const {
  return sleep_until(std::chrono::steady_clock::now() + duration);
}

bool CancellationToken::sleep_until(std::chrono::steady_clock::time_point deadline) const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies this local cv and the predicate is never true, so only the deadline or a stop
  // request ends the wait.
  cv.wait_until(lock, stop_token(), deadline, [] { return false; });
  return !is_cancelled();
}

}  // namespace vyk
