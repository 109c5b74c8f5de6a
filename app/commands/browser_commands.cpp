// The main window's page takes the links and folders waiting for it (from the browser, the file
// manager's folder entry or a second start) when it hears "vyk://browser-add", and once on load.

#include "app/browser/pending.h"
#include "app/commands/program_table.h"

namespace vyk::app {

void register_browser_commands(CommandTable& table, std::shared_ptr<browser::Pending> pending) {
  table.add("take_browser_adds", Mode::Task,
            [pending] { return browser::take_browser_adds(*pending); });
}

}  // namespace vyk::app
