// The tray's commands: the page's labels for the tray menu, and a Properties window shrinking
// into a tray icon of its own and following its progress there. They run on the main thread, the
// tray's own.

#include "app/tray/tray_commands.h"
#include "app/commands/program_table.h"

namespace vyk::app {

void register_tray_commands(CommandTable& table, std::function<tray::Tray*()> tray) {
  table.add("set_tray_labels", Mode::Main, args(arg::text_map("labels")),
            [tray](std::map<std::string, std::string> labels) {
              tray::Tray* t = tray ? tray() : nullptr;
              if (t == nullptr) return fail(std::string(kNoTrayText));
              return tray::set_tray_labels(*t, std::move(labels));
            });
  table.add("widget_to_tray", Mode::Main,
            args(arg::window(), arg::text("tip"), arg::bytes("rgba"), arg::u32("size")),
            [tray](const std::string& window, std::string tip,
                   const std::vector<std::uint8_t>& rgba, std::uint32_t size) {
              tray::Tray* t = tray ? tray() : nullptr;
              // No tray object: the page minimises the window instead, as without a panel.
              if (t == nullptr) return fail(std::string(kNoTrayText));
              return tray::widget_to_tray(*t, window, std::move(tip), rgba, size);
            });
  table.add("widget_tray_update", Mode::Main,
            args(arg::window(), arg::text("tip"), arg::bytes("rgba"), arg::u32("size")),
            [tray](const std::string& window, std::string tip,
                   const std::vector<std::uint8_t>& rgba, std::uint32_t size) {
              tray::Tray* t = tray ? tray() : nullptr;
              // Without a tray no window has an icon to follow.
              if (t == nullptr) return done();
              return tray::widget_tray_update(*t, window, std::move(tip), rgba, size);
            });
}

}  // namespace vyk::app
