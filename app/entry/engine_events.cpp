#include "app/entry/engine_events.h"

namespace vyk::app {

EventCallback make_engine_event_callback(std::function<void()> request_exit,
                                         std::function<void(std::string payload)> send_to_windows) {
  return make_event_callback([request_exit = std::move(request_exit),
                              send = std::move(send_to_windows)](EngineEvent event) {
    const auto* finished = std::get_if<QueueFinishedEvent>(&event);
    if (finished != nullptr && finished->action == PostAction::Exit) request_exit();
    send(event_payload(event));
  });
}

}  // namespace vyk::app
