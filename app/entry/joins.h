#pragma once
// Where the application's other parts join the entry. Each member is one service built beside
// the shell (browser integration, themes, tray, the command table); the program's own set is
// production_joins() in joins.cpp, and a member left empty means the service is not part of the
// build: the entry then does the least the program can do without it (written beside each).
//
// Everything here is called on the main thread unless its comment says otherwise.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/core/command.h"
#include "engine/core/result.h"

namespace vyk {
class Manager;
}

namespace vyk::app {

// The outcome of asking for the single instance.
struct InstanceDecision {
  enum class Outcome {
    Run,         // this process is the running instance
    HandedOver,  // a running instance took the request: end with status 0, saying nothing
    Refused,     // neither handed over nor the lock taken: say `message`, end
  };
  Outcome outcome = Outcome::Run;
  std::string message;
};

// What the command table gets from the desktop.
struct CommandContext {
  std::shared_ptr<Manager> manager;
  std::shared_ptr<AppHandle> app;
  // Puts the chosen application icon on every window and the tray (after save_settings).
  std::function<void()> apply_app_icon;
  // Window steps by label for the Properties windows' tray icons; failures are ignored.
  std::function<void(const std::string& label)> show_window;
  std::function<void(const std::string& label)> hide_window;
};

// What the tray gets from the desktop.
struct TrayContext {
  std::shared_ptr<Manager> manager;
  std::shared_ptr<AppHandle> app;
  std::string icon_png;  // the chosen application icon
  std::function<void(const std::string& label)> show_window;
};

struct Joins {
  // The Firefox extension's identifier, an argument that selects host mode. Empty: none does.
  std::string firefox_extension_id;
  // Host mode: runs the native-messaging loop and gives the process status. Empty: a message on
  // standard error and status 1.
  std::function<int()> run_native_host;
  // The single-instance hand-off of `request` ({"type": "show"} and the like) and the lock in
  // `data_dir`. Empty: every start runs.
  std::function<InstanceDecision(const nlohmann::json& request,
                                 const std::optional<std::filesystem::path>& data_dir)>
      single_instance;
  // The pipe server, started once the Manager is running; not awaited.
  std::function<void(std::shared_ptr<Manager>, std::shared_ptr<AppHandle>)> start_pipe_server;
  // Writes the browsers' native-host manifests; runs on a thread of its own, never joined.
  std::function<void()> register_native_host;
  // The file manager's folder entry; returns at once (its work runs on a thread of its own).
  std::function<void(bool enabled, const std::string& language)> apply_shell_menu;
  // --add-here: the folder waits for the main window's Add dialog.
  std::function<void(std::shared_ptr<AppHandle>, std::shared_ptr<Manager>, const std::string& dir)>
      download_here;
  // A theme file named on the command line: installed, made the current theme, announced.
  std::function<void(std::shared_ptr<AppHandle>, std::shared_ptr<Manager>, const std::string& path)>
      install_theme;
  // The tray icon "vyk-tray": true when a tray shows it, false when the desktop has none (not a
  // failure: the main window then closes instead of hiding); an error stops the start. Empty: no
  // tray.
  std::function<Result<bool, std::string>(const TrayContext&)> build_tray;
  std::function<void(const std::string& png)> set_tray_icon;
  // Removes the tray icon "tray-" + label of a Properties window that was destroyed.
  std::function<void(const std::string& label)> remove_window_tray_icon;
  // The page commands. Empty: every command is unknown.
  std::function<CommandHandler(const CommandContext&)> command_handler;
};

// The services this build of the program carries.
Joins production_joins();

}  // namespace vyk::app
