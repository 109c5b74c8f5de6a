#pragma once
// The running application as its parts off the shell see it: the pipe server, the tray, the
// theme installer, the speed test and the engine's event callback all reach the windows only
// through this handle. The shell (GTK and WebKit) implements it; tests use a recording one, so
// none of those parts needs a display.
//
// Threading: every member may be called from any thread and returns at once. The shell carries
// each call to the main loop and runs it there in the order the calls were made; nothing here
// waits for the windows.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/json_text.h"

namespace vyk::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `event` with `payload` (null for an event without one) to every window, the sender of
  // a page's own event included.
  virtual void emit(std::string event, JsonText payload) = 0;
  void emit(std::string event, const nlohmann::json& payload) {
    emit(std::move(event), JsonText(payload));
  }

  // Brings the main window forward: unminimize, show, focus; each failure is ignored.
  virtual void show_main_window() = 0;

  // Brings the window `label` forward the same way; nothing when there is no such window.
  virtual void show_window(std::string label) = 0;

  // Starts the exit path (the Manager's orderly shutdown, then the process ends with `status`).
  virtual void exit(int status) = 0;

  // The tray's Exit: sets the process-wide quitting flag, so the main window no longer hides on
  // close, then exits with status 0.
  virtual void quit() = 0;
};

}  // namespace vyk::app
