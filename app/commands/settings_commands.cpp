// The settings commands. `save_settings` hands the page's whole record to the Manager's settings
// update and keeps the desktop in step with it, in an order that matters:
// - the file manager's entry is rewritten first, and only when `shell_menu` or `language`
//   changed; a failed update does not undo it (the entry follows what the user asked for);
// - the tray menu and the application icon follow only a successful update, so they never show
//   a setting that was not stored.
// Nothing is announced: the page that saved tells the other windows itself.

#include "app/commands/command_groups.h"
#include "engine/records/settings.h"

namespace vyk::app {

void register_settings_commands(CommandTable& table, std::shared_ptr<Manager> manager,
                                CommandHooks hooks) {
  const auto m = std::move(manager);

  table.add("get_settings", Mode::Main, [m] { return CommandResult(record_json(m->settings())); });

  table.add("save_settings", Mode::Main, args(arg::object<Settings>("settings")),
            [m, hooks = std::move(hooks)](Settings settings) {
              const Settings old = m->settings();
              if (settings.shell_menu != old.shell_menu || settings.language != old.language) {
                if (hooks.apply_shell_menu) {
                  hooks.apply_shell_menu(settings.shell_menu, settings.language);
                }
              }
              if (auto r = m->update_settings(std::move(settings)); !r.ok()) {
                return fail(r.error().to_string());
              }
              if (hooks.refresh_tray_menu) hooks.refresh_tray_menu();
              if (hooks.apply_app_icon) hooks.apply_app_icon();
              return done();
            });
}

}  // namespace vyk::app
