#pragma once
// What the Manager's commands ask of the desktop and of the other parts of the application. The
// integrator fills each hook with the real routine (the folder entry of the file manager, the
// tray, the application icon); a hook left unset does nothing, so the commands run without a
// desktop in tests and in a build that has no tray.

#include <functional>
#include <string>

namespace vyk::app {

struct CommandHooks {
  // Registers or removes the file manager's "Download with Vyk here" entry in the language's
  // label; returns at once (the work runs on a thread of its own).
  std::function<void(bool enabled, std::string language)> apply_shell_menu;
  // Rebuilds the tray menu from the stored settings (the limiter's check mark) and its labels.
  std::function<void()> refresh_tray_menu;
  // Puts the chosen application icon on every window and on the tray icon.
  std::function<void()> apply_app_icon;
};

}  // namespace vyk::app
