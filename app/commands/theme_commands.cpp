// The theme commands: the pages list the themes, fetch a theme's style sheet, install a package
// the user chose and remove an installed one, all through the shared theme cache.

#include "app/themes/theme_commands.h"
#include "app/commands/program_table.h"

namespace vyk::app {

void register_theme_commands(CommandTable& table, std::shared_ptr<vyk::themes::Themes> themes) {
  table.add("theme_list", Mode::Main, [themes] { return themes::theme_list(*themes); });
  table.add("theme_css", Mode::Main, args(arg::text("id")),
            [themes](const std::string& id) { return themes::theme_css(*themes, id); });
  table.add("theme_install", Mode::Main, args(arg::text("path")),
            [themes](const std::string& path) { return themes::theme_install(*themes, path); });
  table.add("theme_remove", Mode::Main, args(arg::text("id")),
            [themes](const std::string& id) { return themes::theme_remove(*themes, id); });
}

}  // namespace vyk::app
