#pragma once
// Where the application's other parts join the entry. Each member is one service built beside
// the shell (browser integration, themes, tray, the command table); the program's own set is
// production_joins() in joins.cpp, and a member left empty means the service is not part of the
// build: the entry then does the least the program can do without it (written beside each).
//
// Everything here is called on the main thread unless its comment says otherwise.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/core/command.h"
#include "engine/core/result.h"
#include "platform/folder_lock.h"

namespace vyk {
class Manager;
}

namespace vyk::app {

// The outcome of asking for the single instance.
struct InstanceDecision {
  enum class Outcome {
    Run,         // this process is the running instance
    HandedOver,  // a running instance took the request: end with status 0, saying nothing
    Declined,    // a running instance refused the request: say `message`, end
    Refused,     // neither handed over nor the lock taken: say `message`, end
  };
  Outcome outcome = Outcome::Run;
  std::string message;
  // Run: the data folder's lock, for the Manager to keep (none when the folder cannot be made).
  std::shared_ptr<platform::FolderLock> lock;
};

// Window steps by label that the commands and the tray ask of the shell (main thread).
struct WindowSteps {
  // Shows, unminimizes and focuses the window; nothing when there is none.
  std::function<void(const std::string& label)> show_window;
  // Hides the window; the shell's text when there is no such window.
  std::function<Result<void, std::string>(const std::string& label)> hide_window;
};

// What the command table gets from the desktop.
struct CommandContext {
  std::shared_ptr<Manager> manager;
  std::shared_ptr<AppHandle> app;
  // Puts the chosen application icon on every window and the tray (after save_settings).
  std::function<void()> apply_app_icon;
  WindowSteps windows;
  // Drags finished files out of the window `window` (drag_out). Called from a task's thread; it
  // blocks that thread until the drop or the cancel, and never the main loop.
  std::function<Result<void, std::string>(const std::string& window,
                                          const std::vector<std::filesystem::path>& files)>
      drag_files;
};

// What the tray gets from the desktop.
struct TrayContext {
  std::shared_ptr<Manager> manager;
  std::shared_ptr<AppHandle> app;
  std::array<std::string, 8> app_icons;  // the embedded application icons, icon n at [n - 1]
  WindowSteps windows;
};

struct Joins {
  // The Firefox extension's identifier, an argument that selects host mode. Empty: none does.
  std::string firefox_extension_id;
  // Host mode: runs the native-messaging loop and gives the process status. Empty: a message on
  // standard error and status 1.
  std::function<int()> run_native_host;
  // The single-instance hand-off of `request` ({"type": "show"} and the like) and the lock in
  // `data_dir`, which a Run decision hands to the Manager and keeps for the rest of the process.
  // Empty: every start runs, and its Manager takes the lock itself.
  std::function<InstanceDecision(const nlohmann::json& request,
                                 const std::optional<std::filesystem::path>& data_dir)>
      single_instance;
  // The pipe server, started once the Manager is running; runs on a thread of its own until
  // `stop_services`.
  std::function<void(std::shared_ptr<Manager>, std::shared_ptr<AppHandle>)> start_pipe_server;
  // Writes the browsers' native-host manifests; runs on a thread of its own, never joined.
  std::function<void()> register_native_host;
  // The file manager's folder entry; returns at once (its work runs on a thread of its own).
  std::function<void(bool enabled, const std::string& language)> apply_shell_menu;
  // --add-here: the folder (an absolute path) waits for the main window's Add dialog.
  std::function<void(std::shared_ptr<AppHandle>, std::shared_ptr<Manager>, const std::string& dir)>
      download_here;
  // A theme file named on the command line: installed, made the current theme, announced; runs to
  // its end on the main thread.
  std::function<void(std::shared_ptr<AppHandle>, std::shared_ptr<Manager>, const std::string& path)>
      install_theme;
  // The tray icon "vyk-tray" with its menu. A desktop without a tray is no failure; an error stops
  // the start. Empty: no tray.
  std::function<Result<void, std::string>(const TrayContext&)> build_tray;
  // Whether a panel shows the tray icon now (it may come and go while the program runs): the
  // main window hides on close only then. Empty: never.
  std::function<bool()> tray_available;
  // Puts the chosen application icon on the tray icon.
  std::function<void()> apply_tray_icon;
  // Removes the tray icon "tray-" + label of a Properties window that was destroyed.
  std::function<void(const std::string& label)> remove_window_tray_icon;
  // The window `label` was destroyed: an Add dialog of the waiting links and folders frees its
  // place for the next of them.
  std::function<void(AppHandle& app, const std::string& label)> add_dialog_closed;
  // The main window's page loaded (again): `open` tells which windows are there now.
  std::function<void(AppHandle& app, const std::function<bool(const std::string& label)>& open)>
      main_page_loaded;
  // The page commands; an error (a table that is not the program's) stops the start. Empty:
  // every command is unknown.
  std::function<Result<CommandHandler, std::string>(const CommandContext&)> command_handler;
  // A window was destroyed: the commands its page started and that still wait (a link probe)
  // are cancelled, as nothing reads their answers.
  std::function<void(const std::string& label)> window_closed;
  // The exit path, before the Manager's shutdown: ends the pipe server and lets the running
  // commands answer (for a short while).
  std::function<void()> stop_services;
};

// The services this build of the program carries. `max_waiting`: the bound on the links and
// folders that wait for the main window's Add dialogs, when not the program's own (a test program
// sets it lower, so that a burst past it stays short).
Joins production_joins(std::optional<std::size_t> max_waiting = std::nullopt);

}  // namespace vyk::app
