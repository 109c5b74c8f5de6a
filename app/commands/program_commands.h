#pragma once
// The program's page commands: every name the pages may call, with how it runs. Ten run as
// tasks because they wait on the network, the file manager or a drag, or write the whole list;
// the rest answer at once on the main thread. The groups of command_groups.h register them;
// `check_program_commands` tells what a table lacks or has too much, so a start-up or a test can
// see that nothing is missing.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_table.h"

namespace vyk::app {

struct ProgramCommand {
  std::string_view name;
  Mode mode;
};

inline constexpr std::array<ProgramCommand, 41> kProgramCommands{{
    {"list_downloads", Mode::Task},
    {"list_changes", Mode::Task},
    {"get_download", Mode::Main},
    {"add_download", Mode::Main},
    {"start_downloads", Mode::Main},
    {"pause_downloads", Mode::Main},
    {"pause_all", Mode::Main},
    {"remove_downloads", Mode::Main},
    {"redownload", Mode::Main},
    {"refresh_address", Mode::Main},
    {"move_rename", Mode::Main},
    {"get_settings", Mode::Main},
    {"save_settings", Mode::Main},
    {"get_queues", Mode::Main},
    {"save_queue", Mode::Main},
    {"delete_queue", Mode::Main},
    {"start_queue", Mode::Main},
    {"stop_queue", Mode::Main},
    {"set_queue", Mode::Main},
    {"move_in_queue", Mode::Main},
    {"disk_space", Mode::Main},
    {"speed_test", Mode::Task},
    {"cancel_speed_test", Mode::Main},
    {"read_links_file", Mode::Main},
    {"export_links", Mode::Main},
    {"open_website", Mode::Main},
    {"set_tray_labels", Mode::Main},
    {"widget_to_tray", Mode::Main},
    {"widget_tray_update", Mode::Main},
    {"theme_list", Mode::Main},
    {"theme_css", Mode::Main},
    {"theme_install", Mode::Main},
    {"theme_remove", Mode::Main},
    {"platform", Mode::Main},
    {"probe_url", Mode::Task},
    {"open_file", Mode::Task},
    {"open_folder", Mode::Task},
    {"take_browser_adds", Mode::Task},
    {"native", Mode::Task},
    {"drag_out", Mode::Task},
    {"check_update", Mode::Task},
}};

// What differs between `table` and kProgramCommands, one line each: "missing: x", "not a
// program command: y", "runs as a task: z" / "runs on the main thread: z" (the mode it should
// have). Empty when the table is exactly the program's.
std::vector<std::string> check_program_commands(const CommandTable& table);

}  // namespace vyk::app
