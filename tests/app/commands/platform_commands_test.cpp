// platform and native, and the check that the program registers exactly its commands.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands/program_commands.h"
#include "tests/app/commands/commands_fixture.h"

namespace vyk::app {
namespace {

using nlohmann::json;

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

// The names the other groups (themes, browser, services, tray) bring; the integrator empties
// this list as each group joins the program's registration.
const std::vector<std::string> kNotYetJoined = {
    "cancel_speed_test", "check_update",    "disk_space",         "drag_out",
    "export_links",      "open_file",       "open_folder",        "open_website",
    "probe_url",         "read_links_file", "set_tray_labels",    "speed_test",
    "take_browser_adds", "theme_css",       "theme_install",      "theme_list",
    "theme_remove",      "widget_to_tray",  "widget_tray_update",
};

TEST_F(CommandsTest, TheGroupsRegisterTheProgramsCommandsWithTheirModes) {
  begin();
  std::vector<std::string> expected;
  for (const auto& name : kNotYetJoined) expected.push_back("missing: " + name);
  auto problems = check_program_commands(*table);
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, expected);
  EXPECT_EQ(table->names().size() + kNotYetJoined.size(), kProgramCommands.size());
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
  EXPECT_TRUE(has("runs on the main thread: platform"));
  EXPECT_TRUE(has("runs as a task: probe_url"));
  EXPECT_TRUE(has("not a program command: list_download"));
  EXPECT_TRUE(has("missing: list_downloads"));
  EXPECT_EQ(problems.size(), 3u + 37u);
}

}  // namespace
}  // namespace vyk::app
