// What the pages may ask of the platform: its name, and the phone builds' own commands, which
// this program refuses by name.

#include <fmt/format.h>

#include "app/commands/command_groups.h"

namespace vyk::app {

void register_platform_commands(CommandTable& table) {
  table.add("platform", Mode::Main, [] { return json_result("linux"); });

  // `args` is read (any value, or none) only so that the command takes what the phone builds
  // send; it is never used.
  table.add("native", Mode::Task, args(arg::text("cmd"), arg::any("args")),
            [](const std::string& cmd, const nlohmann::json&) {
              return fail(fmt::format("{} is only available on Android", cmd));
            });
}

}  // namespace vyk::app
