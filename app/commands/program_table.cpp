/*
 * Fills one command table group by group from the parts; the service group takes the whole struct
 * because it needs the manager, app handle, speed test and drag hook.
 */
#include "app/commands/program_table.h"

namespace vyk::app {

void register_program_commands(CommandTable& table, const ProgramParts& parts) {
  register_download_commands(table, parts.manager);
  register_settings_commands(table, parts.manager, parts.hooks);
  register_queue_commands(table, parts.manager);
  register_platform_commands(table);
  register_theme_commands(table, parts.themes);
  register_browser_commands(table, parts.pending);
  register_service_commands(table, parts);
  register_tray_commands(table, parts.tray);
}

}  // namespace vyk::app
