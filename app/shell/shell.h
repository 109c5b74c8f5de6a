#pragma once
// The desktop shell: GTK 3 windows showing the embedded pages in WebKitGTK web views, the bridge
// of docs/bridge.md between the pages and the command handler, events to every window, and the
// process's one exit path. It knows nothing of the Manager: the entry gives it a CommandHandler
// and a few hooks (what closing the main window does, what runs before the process ends).
//
// Every window's page runs in one page process (the views are related to the main window's), and
// a spare window, hidden, holds the page loaded ahead of need: the next window a page asks for
// takes it (AppWindow::adopt), so it only has to draw its request, and a new spare is loaded once
// things are quiet again. A page whose process ended is loaded again (a dialog window, whose
// request is gone with its page, closes instead); a window whose page ended three times within a
// minute gets a message instead of another try.
//
// Threading: everything here runs on the main thread except `handle()`, whose members may be
// called from any thread and are carried to the main loop in order. Replies to commands answered
// on other threads are carried the same way; nothing waits on the main loop.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/assets/asset_store.h"
#include "app/core/app_handle.h"
#include "app/core/command.h"
#include "app/shell/app_window.h"
#include "app/shell/main_queue.h"
#include "app/shell/release_schedule.h"
#include "app/shell/web_context.h"
#include "engine/core/result.h"

namespace vyk::app::shell {

struct ShellOptions {
  // The application data folder (website data lives in its "webview" folder); none keeps it in
  // memory.
  std::optional<std::filesystem::path> data_dir;
  // Let WebKitWebDriver drive every web view (--automation).
  bool automation = false;
  const assets::AssetStore* assets = nullptr;  // the embedded pages when null
  // A descriptor that becomes readable when the process is asked to end (SIGINT, SIGTERM); the
  // loop then takes the exit path. -1: none.
  int termination_signals = -1;
};

// What the entry decides for the shell; each runs on the main thread.
struct ShellHooks {
  // The main window was asked to close: true hides it instead.
  std::function<bool()> hide_main_on_close;
  std::function<void(const std::string& label)> window_destroyed;
  std::function<void(const std::string& label)> page_loaded;
  // Runs once when the exit path starts, before the windows go (the Manager's shutdown).
  std::function<void()> before_exit;
};

class Shell {
 public:
  // Opens the display; the error describes why it could not.
  static Result<std::unique_ptr<Shell>, std::string> create(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_hooks(ShellHooks hooks) { hooks_ = std::move(hooks); }
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

  // The running application for the parts off the shell; callable from any thread.
  std::shared_ptr<AppHandle> handle() const;

  // Any thread: sends `event` with a payload given as JSON text, passed to the pages as it is
  // (the engine's events keep their key order this way). Ordered with the handle's calls.
  void emit_text(std::string event, std::string payload_json);

  // Runs `ready` once the event loop runs, then the loop itself; the process ends through
  // `exit` (so do SIGINT and SIGTERM, once `ready` is done) and this never returns.
  [[noreturn]] void run(std::function<void()> ready);

  // The exit path: `before_exit`, the windows closed, the process ended with `status`.
  [[noreturn]] void exit(int status);

  // Any thread but the main one: drags `files` out of the window `label` (file_drag.h) on the
  // main loop and waits until the drag ends; the error is the shell's text.
  Result<void, std::string> drag_files(const std::string& label,
                                       const std::vector<std::filesystem::path>& files);

  // --- main thread ---
  // Creates the window "main" from the application context.
  Result<void, std::string> open_main_window();
  AppWindow* find(std::string_view label) const;
  std::vector<AppWindow*> windows() const;
  // Fits the main window to its monitor (at most 1163 × 641, 90 % × 85 % of the monitor, at
  // least 860 × 540 unless the monitor is smaller, never beyond its work area) and centres it.
  void fit_main_window();
  // Unminimize, show, focus the main window; nothing when there is none.
  void show_main_window();
  // The same for the window `label`.
  void show_window(std::string_view label);
  void emit(const std::string& event, const nlohmann::json& payload);
  void emit_text_now(const std::string& event, const std::string& payload_json);
  // Puts the PNG image on every open window.
  void set_window_icons(const std::string& png);
  // The look's background colour, behind every window's page until it draws (a CSS colour).
  void set_background(const std::string& colour);
  // The pages' background colour in the look `theme` ("dark", "light" or "system") of the
  // settings.
  static std::string_view look_background(std::string_view theme);
  bool quitting() const { return quitting_; }
  void set_quitting() { quitting_ = true; }
  MainQueue& main_queue() { return queue_; }

 private:
  explicit Shell(ShellOptions options);
  class Handle;

  AppWindow::Callbacks window_callbacks();
  // The bridge injected into the pages of the window `label` (none for a label the rules do not
  // admit).
  std::optional<std::string> bridge_script(const std::string& label) const;
  std::unique_ptr<AppWindow> make_window(const std::string& label, const WindowOptions& options);
  AppWindow& add_window(const std::string& label, const WindowOptions& options);
  // Loads a new spare window once nothing has happened for a moment.
  void schedule_spare();
  // Has the page processes give memory back when release_schedule_ says: a window closed, or the
  // main window went out of sight.
  void schedule_memory_release();
  void make_spare();
  void on_page_ended(AppWindow& window, WebKitWebProcessTerminationReason reason);
  void report_page_failure(const std::string& label, WebKitWebProcessTerminationReason reason);
  // Keeps the window object until GTK is done with the signal that is running now.
  void retire(std::unique_ptr<AppWindow> window);
  void on_message(AppWindow& caller, const std::string& text, std::shared_ptr<BridgeReply> reply);
  void handle_message(AppWindow& caller, const std::string& text,
                      const std::shared_ptr<BridgeReply>& reply);
  void invoke(const std::string& caller, const nlohmann::json& message,
              std::shared_ptr<BridgeReply> reply);
  void window_operation(AppWindow& caller, const nlohmann::json& message,
                        std::shared_ptr<BridgeReply> reply);
  void on_window_destroyed(AppWindow& window);
  WebKitWebView* automation_view();

  ShellOptions options_;
  const assets::AssetStore& assets_;
  std::string bridge_template_;
  MainQueue queue_;
  std::unique_ptr<WebContext> context_;
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<AppWindow>> closed_;  // destroyed, deleted on the next loop turn
  std::unique_ptr<AppWindow> spare_;  // a page loaded ahead of need, not among windows_
  guint spare_timer_ = 0;
  guint release_timer_ = 0;
  ReleaseSchedule release_schedule_;
  GdkRGBA background_{0.106, 0.110, 0.118, 1.0};  // the dark look's until told
  ShellHooks hooks_;
  CommandHandler handler_;
  std::shared_ptr<Handle> handle_;
  bool quitting_ = false;
  bool exiting_ = false;
  int automation_windows_ = 0;
};

}  // namespace vyk::app::shell
