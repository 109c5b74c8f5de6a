#pragma once
// The start of the running instance once the event loop runs, in this order: the data folder and
// the first-run test; the Manager started on the state files with the engine's event callback;
// on a first run the download folder set to the user's Downloads folder + "Vyk"; the command
// handler; the pipe server, the native host registration and the folder entry; the folder and
// theme of this process's own command line; the tray icon; the application icon; the main window
// fitted to its monitor and centred.
//
// Main thread only. A failed step ends the start (the caller writes the text and ends with 101).

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/entry/joins.h"
#include "app/entry/launch_arguments.h"
#include "app/shell/shell.h"
#include "engine/manager/manager.h"

namespace vyk::app {

// What the running instance holds once set up; read by the window hooks and the exit path.
struct RunningApp {
  shell::Shell* shell = nullptr;
  Joins joins;
  std::shared_ptr<Manager> manager;  // set by the setup, before any page command runs
  // The data folder's lock that the single-instance decision took, handed to the Manager.
  std::shared_ptr<platform::FolderLock> folder_lock;
};

Result<void, std::string> setup_app(RunningApp& app, LaunchArguments launch);

// The chosen application icon on every window and on the tray.
void apply_app_icon(RunningApp& app);

// The shell's hooks of the running instance: the close rule of the main window, a Properties
// window's tray icon, the icon of a page that loads, and the Manager's shutdown on exit.
shell::ShellHooks running_app_hooks(RunningApp& app);

}  // namespace vyk::app
