#pragma once
// The Manager's one event callback: every EngineEvent goes to every window as "vyk://event" with
// the payload text of event_payload ({"type": …, "data": …}, keys in that order, records in their
// field order), passed on as it is. A finished queue whose action is "exit" first asks the
// application to exit; the request is carried to the main loop, so the exit path (the Manager's
// shutdown among it) never runs on the thread that finished the queue.
//
// Thread-safe: the Manager calls it from any thread, after releasing its locks; both functions
// given here must be callable from any thread and return at once.

#include <functional>
#include <string>

#include "engine/manager/engine_event.h"

namespace vyk::app {

inline constexpr const char* kEngineEventName = "vyk://event";

EventCallback make_engine_event_callback(std::function<void()> request_exit,
                                         std::function<void(std::string payload)> send_to_windows);

}  // namespace vyk::app
