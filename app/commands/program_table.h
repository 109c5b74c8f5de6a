#pragma once
// The program's one command table: the Manager's groups of command_groups.h and the groups of the
// application's other parts (themes, the browser's waiting links, the services, the tray), each
// registered from what the running program holds. The start-up fills one table with
// `register_program_commands` and refuses to go on unless `check_program_commands` finds it to be
// exactly the program's (program_commands.h).
//
// The groups here reach the desktop only through what they are given: the tray (D-Bus, not GTK)
// through a lookup, the shell's drag through a hook, the windows through the AppHandle.

#include <functional>
#include <memory>

#include "app/commands/command_groups.h"
#include "app/core/app_handle.h"
#include "app/services/file_commands.h"

namespace vyk::themes {
class Themes;
}
namespace vyk::app {
class SpeedTest;
}
namespace vyk::app::browser {
class Pending;
}
namespace vyk::app::tray {
class Tray;
}

namespace vyk::app {

// The error of a tray command while the program has no tray object (before the setup built it).
inline constexpr std::string_view kNoTrayText = "the tray is not ready";

struct ProgramParts {
  std::shared_ptr<Manager> manager;
  std::shared_ptr<AppHandle> app;
  CommandHooks hooks;
  std::shared_ptr<vyk::themes::Themes> themes;
  std::shared_ptr<browser::Pending> pending;
  std::shared_ptr<SpeedTest> speed_test;
  // The tray, asked at each call (main thread); null while there is none.
  std::function<tray::Tray*()> tray;
  // The shell's drag of files out of a window (drag_out).
  DragFiles drag;
};

// theme_list, theme_css, theme_install, theme_remove.
void register_theme_commands(CommandTable& table, std::shared_ptr<vyk::themes::Themes> themes);

// take_browser_adds.
void register_browser_commands(CommandTable& table, std::shared_ptr<browser::Pending> pending);

// disk_space, speed_test, cancel_speed_test, read_links_file, export_links, open_website,
// probe_url, open_file, open_folder, drag_out, check_update.
void register_service_commands(CommandTable& table, const ProgramParts& parts);

// set_tray_labels, widget_to_tray, widget_tray_update.
void register_tray_commands(CommandTable& table, std::function<tray::Tray*()> tray);

// Every group, so that the table holds exactly the program's commands.
void register_program_commands(CommandTable& table, const ProgramParts& parts);

}  // namespace vyk::app
