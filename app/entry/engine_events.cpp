#include "app/entry/engine_events.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace vyk::app {

namespace {

// The events on their way to the main loop. Numbers count the events posted; `delivered` is the
// number of the last one that reached the windows, so `delivered < posted` while the last one
// posted still waits. Posting happens under the lock, so the numbers follow the main loop's order.
class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  Outbox(std::function<void(std::function<void()>)> post,
         std::function<void(const std::string&)> send)
      : post_(std::move(post)), send_(std::move(send)) {}

  void report(const EngineEvent& event) {
    const bool signal = std::holds_alternative<ListChangedEvent>(event) ||
                        std::holds_alternative<QueuesChangedEvent>(event);
    std::string payload = event_payload(event);
    std::lock_guard lock(mutex_);
    if (signal && last_kind_ == event.index() && delivered_ < posted_) return;
    const std::uint64_t n = ++posted_;
    last_kind_ = event.index();
    post_([self = shared_from_this(), n, payload = std::move(payload)] {
      {
        std::lock_guard lock(self->mutex_);
        self->delivered_ = n;
      }
      self->send_(payload);
    });
  }

 private:
  const std::function<void(std::function<void()>)> post_;
  const std::function<void(const std::string&)> send_;
  std::mutex mutex_;
  std::uint64_t posted_ = 0;                   // guarded by mutex_
  std::uint64_t delivered_ = 0;                // guarded by mutex_
  std::size_t last_kind_ = std::variant_npos;  // guarded by mutex_: the last event posted
};

}  // namespace

EventCallback make_engine_event_callback(std::function<void()> request_exit,
                                         std::function<void(std::function<void()>)> post,
                                         std::function<void(const std::string& payload)> send) {
  auto outbox = std::make_shared<Outbox>(std::move(post), std::move(send));
  return make_event_callback([request_exit = std::move(request_exit), outbox](EngineEvent event) {
    const auto* finished = std::get_if<QueueFinishedEvent>(&event);
    if (finished != nullptr && finished->action == PostAction::Exit) request_exit();
    outbox->report(event);
  });
}

}  // namespace vyk::app
