// platform and native, and the check that the program registers exactly its commands.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands/program_commands.h"
#include "app/commands/program_table.h"
#include "tests/app/commands/commands_fixture.h"
#include "tests/support/recording_app_handle.h"

namespace vyk::app {
namespace {

using nlohmann::json;

// Checks how a CommandTable answers by name and how its contents are judged. The first test
// registers the platform group alone, the second each group through register_program_commands, and
// the third adds three wrong entries by hand. test::call gives a command's answer and the thread
// it came on, while check_program_commands returns a list of problems that is empty for a complete
// table.
TEST(PlatformCommands, PlatformNamesThisSystemAndNativeRefusesByName) {
  CommandTable table;
  register_platform_commands(table);
  EXPECT_EQ(test::call(table, "platform", {{"ignored", 1}}).value(), "linux");
  EXPECT_FALSE(test::call(table, "Platform").handled);
  EXPECT_FALSE(test::call(table, "platform ").handled);

  struct Case {
    json args;
    std::string error;
  };
  // Absent or null `args` make no difference to the refusal, which carries the name from `cmd`;
  // without `cmd` the argument error comes instead.
  const Case cases[] = {
      {{{"cmd", "share"}, {"args", {{"text", "x"}}}}, "share is only available on Android"},
      {{{"cmd", "share"}}, "share is only available on Android"},
      {{{"cmd", "vibrate"}, {"args", nullptr}}, "vibrate is only available on Android"},
      {json::object(), "invalid argument `cmd` of command `native`: missing value"},
  };
  for (const auto& c : cases) {
    const auto a = test::call(table, "native", c.args);
    EXPECT_EQ(a.error(), c.error) << c.args;
    EXPECT_NE(a.thread, std::this_thread::get_id()) << "native runs as a task";
  }
}

TEST_F(CommandsTest, TheGroupsRegisterTheProgramsCommandsWithTheirModes) {
  begin();
  // The start-up's registration: every group, from what the running program holds.
  CommandTable program;
  ProgramParts parts;
  parts.manager = manager;
  parts.app = std::make_shared<test::RecordingAppHandle>();
  register_program_commands(program, parts);
  EXPECT_EQ(check_program_commands(program), std::vector<std::string>{});
  EXPECT_EQ(program.names().size(), kProgramCommands.size());

  // A tray command answers even before the program has a tray.
  EXPECT_EQ(test::call(program, "widget_to_tray",
                       {{"tip", "x"}, {"rgba", json::array({0, 0, 0, 0})}, {"size", 1}}, "props-1")
                .error(),
            kNoTrayText);
  // Unlike widget_to_tray, an update while there is no tray is not an error: it answers null.
  EXPECT_EQ(test::call(program, "widget_tray_update",
                       {{"tip", "x"}, {"rgba", json::array({0, 0, 0, 0})}, {"size", 1}}, "props-1")
                .value(),
            nullptr);
}

TEST(ProgramCommands, TheCheckNamesWhatIsWrong) {
  CommandTable table;
  table.add("platform", Mode::Task, [] { return done(); });
  table.add("probe_url", Mode::Main, [] { return done(); });
  table.add("list_download", Mode::Main, [] { return done(); });
  const auto problems = check_program_commands(table);
  auto has = [&](const std::string& p) {
    return std::find(problems.begin(), problems.end(), p) != problems.end();
  };
  // The text gives the mode the program expects, not the one found: platform was added as a Task,
  // so it is reported as belonging on the main thread.
  EXPECT_TRUE(has("runs on the main thread: platform"));
  EXPECT_TRUE(has("runs as a task: probe_url"));
  EXPECT_TRUE(has("not a program command: list_download"));
  EXPECT_TRUE(has("missing: list_downloads"));
  // Two wrong modes and one unknown name, then 39 missing names; platform and probe_url are
  // present, so they are not also counted as missing.
  EXPECT_EQ(problems.size(), 3u + 39u);
}

}  // namespace
}  // namespace vyk::app
