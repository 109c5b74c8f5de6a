#pragma once
// The Manager's one event callback: every EngineEvent goes to the windows as "vyk://event" with
// the payload text of event_payload ({"type": …, "data": …}, keys in that order, records in their
// field order), in the order the Manager reported them. A finished queue whose action is "exit"
// first asks the application to exit; the request is carried to the main loop, so the exit path
// (the Manager's shutdown among it) never runs on the thread that finished the queue.
//
// A progress event (every running download with its byte ranges, twice a second) is sized per
// window, by the window's label, because each window that receives it parses it in full:
// - "props-<id>" and "widget-<id>" get a progress event with that one download, and none while it
//   does not run; while nobody sees such a window, it may wait for the window to be seen again
//   unless what the window still shows then (its title and tray ring: the whole percent, the name
//   and the status) changed since the previous progress event (`may_wait`);
// - "dlg-*" get a progress event with the downloads whose status, file name or size changed since
//   the previous progress event (all a dialog shows of a running download), and none when nothing
//   did;
// - "main", and any other label, gets the whole event.
// Each snapshot is written once per event, and each window's payload is put together once per
// event on the reporting thread, never per window on the main loop. Every other event reaches
// every window as it is.
//
// A list change or a queue change carries no data: it tells the pages to read again. One that is
// reported while the same change, reported last, still waits for the main loop is not sent again:
// the pages read after that one arrives, which is after this change was made. A browser batch of a
// thousand links makes four list changes a link; while the main loop is busy they so reach the
// windows as one.
//
// Thread-safe: the Manager calls it from any thread, after releasing its locks. `post` must be
// callable from any thread and return at once, leaving the work to the main loop, which runs it in
// the order posted (it is called under the callback's own lock, so it must not run the work
// itself); `send` runs there and gives every window its payload.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/manager/engine_event.h"

namespace vyk::app {

inline constexpr const char* kEngineEventName = "vyk://event";

// One event's payloads for the windows. Read-only once made; made on the reporting thread.
class WindowPayloads {
 public:
  // An event that every window receives as it is.
  explicit WindowPayloads(std::string all) : all_(std::move(all)) {}
  // A download's own windows' part of a progress event.
  struct Own {
    std::uint64_t id;
    std::string payload;
    bool look_changed;  // its title or tray ring changed since the previous progress event
  };

  // A progress event: `all` for the main window, `changed` (empty for none) for dialog windows and
  // one payload per download for that download's own windows, ascending id.
  WindowPayloads(std::string all, std::string changed, std::vector<Own> own);

  // What the window `label` receives; nullptr when it receives nothing of this event.
  const std::string* for_window(std::string_view label) const;
  // Whether the window `label`, while nobody sees it, may receive this event's payload only once
  // it is seen again: a download's own window, whose look did not change.
  bool may_wait(std::string_view label) const;

 private:
  static bool is_own_window(std::string_view label);
  const Own* own_for(std::string_view label) const;

  std::string all_;
  bool progress_ = false;
  std::string changed_;
  std::vector<Own> own_;
};

EventCallback make_engine_event_callback(std::function<void()> request_exit,
                                         std::function<void(std::function<void()>)> post,
                                         std::function<void(const WindowPayloads& payloads)> send);

}  // namespace vyk::app
