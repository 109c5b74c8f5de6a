#pragma once
// The Manager's one event callback: every EngineEvent goes to every window as "vyk://event" with
// the payload text of event_payload ({"type": …, "data": …}, keys in that order, records in their
// field order), passed on as it is, in the order the Manager reported them. A finished queue whose
// action is "exit" first asks the application to exit; the request is carried to the main loop, so
// the exit path (the Manager's shutdown among it) never runs on the thread that finished the queue.
//
// A list change or a queue change carries no data: it tells the pages to read again. One that is
// reported while the same change, reported last, still waits for the main loop is not sent again:
// the pages read after that one arrives, which is after this change was made. A browser batch of a
// thousand links makes four list changes a link; while the main loop is busy they so reach the
// windows as one. Every other event is sent, in order, with its data.
//
// Thread-safe: the Manager calls it from any thread, after releasing its locks. `post` must be
// callable from any thread and return at once, leaving the work to the main loop, which runs it in
// the order posted (it is called under the callback's own lock, so it must not run the work
// itself); `send` runs there and sends a payload to every window.

#include <functional>
#include <string>

#include "engine/manager/engine_event.h"

namespace vyk::app {

inline constexpr const char* kEngineEventName = "vyk://event";

EventCallback make_engine_event_callback(std::function<void()> request_exit,
                                         std::function<void(std::function<void()>)> post,
                                         std::function<void(const std::string& payload)> send);

}  // namespace vyk::app
