#pragma once
// The groups of page commands, each registering its commands with the table by name. A group
// lives in app/commands/<group>_commands.cpp; its bodies are plain functions of their typed
// arguments that return a CommandResult, and what they need of the running program comes in as
// the arguments of its register function.
//
// The program registers every group once at start-up, before the first request; together they
// make exactly the names of program_commands.h. Another group joins in the same shape, e.g.:
//
//   void register_theme_commands(CommandTable& table, std::shared_ptr<themes::Themes> cache) {
//     table.add("theme_css", Mode::Main, args(arg::text("id")),
//               [cache](const std::string& id) { return theme_css(*cache, id); });
//   }

#include <memory>

#include "app/commands/command_hooks.h"
#include "app/commands/command_table.h"
#include "engine/manager/manager.h"

namespace vyk::app {

// list_downloads, list_changes, add_download, start_downloads, pause_downloads, pause_all, remove_downloads,
// redownload, refresh_address, move_rename.
void register_download_commands(CommandTable& table, std::shared_ptr<Manager> manager);

// get_settings, save_settings.
void register_settings_commands(CommandTable& table, std::shared_ptr<Manager> manager,
                                CommandHooks hooks);

// get_queues, save_queue, delete_queue, start_queue, stop_queue, set_queue, move_in_queue.
void register_queue_commands(CommandTable& table, std::shared_ptr<Manager> manager);

// platform, native.
void register_platform_commands(CommandTable& table);

}  // namespace vyk::app
