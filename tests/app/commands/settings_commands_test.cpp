// get_settings and save_settings: the whole record, and the desktop hooks in their order.

#include <gtest/gtest.h>

#include "tests/app/commands/commands_fixture.h"

namespace vyk::app {
namespace {

using nlohmann::json;

// Checks that settings go out and come back as one whole record, and which desktop hooks a save
// calls. The tests read the record with get_settings, change some keys, send it to save_settings
// and read it again. The fixture records the hook calls as text, so their order can be compared;
// the last test builds its own Manager and table to leave the hooks unset.
TEST_F(CommandsTest, GetSettingsAnswersTheWholeRecord) {
  begin(R"("language": "fa")");
  const auto s = call("get_settings").value();
  EXPECT_EQ(s.size(), 35u);
  EXPECT_EQ(s.at("download_dir"), downloads().string());
  EXPECT_EQ(s.at("language"), "fa");
  EXPECT_EQ(s.at("categories").size(), 7u);
}

TEST_F(CommandsTest, SaveSettingsCallsTheHooksInOrderAndOnlyAfterASuccess) {
  struct Case {
    const char* what;
    // Keys laid over the current settings before they are sent.
    const char* patch;
    // The exact calls in order, empty when no hook may run. The shell_menu entry carries the flag
    // and the language after the patch, so a change to either one calls it.
    std::vector<std::string> hooks;
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"nothing the desktop shows changed", R"({"max_connections": 4})", {"tray", "icon"}},
      {"only the language changed",
       R"({"language": "fa"})",
       {"shell_menu true fa", "tray", "icon"}},
      {"only the folder entry changed",
       R"({"shell_menu": false})",
       {"shell_menu false en", "tray", "icon"}},
      {"the update fails",
       R"({"user_agent": "bad\nagent"})",
       {},
       "the user agent must not hold line breaks or other control characters"},
      // The folder entry follows the request even when the update then fails.
      {"the update fails after the language changed",
       R"({"user_agent": "bad\nagent", "language": "fa"})",
       {"shell_menu true fa"},
       "the user agent must not hold line breaks or other control characters"},
      {"the record cannot be read",
       R"({"max_connections": -1, "language": "fa"})",
       {},
       "invalid argument `settings` of command `save_settings`: max_connections: invalid value: "
       "integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh start: the first one stores 4 for max_connections, yet the failing
    // ones below expect 16 again.
    begin();
    json settings = call("get_settings").value();
    // Replaces whole top-level keys and keeps the rest, so the request is a full record that
    // differs only in the patch.
    settings.update(json::parse(c.patch));
    const auto a = call("save_settings", {{"settings", settings}});
    EXPECT_EQ(hook_calls(), c.hooks);
    const json stored = call("get_settings").value();
    if (c.error) {
      EXPECT_EQ(a.error(), c.error);
      // A refused save stores nothing, not even the valid language sent along with the bad user
      // agent.
      EXPECT_EQ(stored.at("language"), "en");
      EXPECT_EQ(stored.at("max_connections"), 16);
    } else {
      EXPECT_EQ(a.value(), nullptr);
      EXPECT_EQ(stored, settings);
    }
    table.reset();
    stop();
  }
}

// One known key is enough for a save: the others are filled in, and a key the record does not have
// is dropped instead of refused.
TEST_F(CommandsTest, SaveSettingsFillsMissingKeysWithDefaults) {
  begin();
  const auto a = call("save_settings",
                      {{"settings", {{"download_dir", "/tmp/elsewhere"}, {"unknown", {1, 2}}}}});
  ASSERT_EQ(a.value(), nullptr) << a.error();
  const auto s = call("get_settings").value();
  EXPECT_EQ(s.at("download_dir"), "/tmp/elsewhere");
  EXPECT_EQ(s.at("max_retries"), 30);
  EXPECT_EQ(s.at("categories").size(), 7u);
  EXPECT_FALSE(s.contains("unknown"));
}

TEST(SettingsCommands, HooksLeftUnsetDoNothing) {
  vyk::test::TempDir data;
  auto m = Manager::start(data.path(), make_event_callback([](const EngineEvent&) {}));
  ASSERT_TRUE(m.ok());
  CommandTable table;
  register_settings_commands(table, m.value(), {});
  json settings = test::call(table, "get_settings").value();
  // Both changes are ones that call the shell_menu hook in the cases above, so the save reaches
  // the hook that is unset here.
  settings["language"] = "fa";
  settings["shell_menu"] = false;
  EXPECT_EQ(test::call(table, "save_settings", {{"settings", settings}}).value(), nullptr);
  EXPECT_EQ(test::call(table, "get_settings").value().at("language"), "fa");
  // No fixture stops this Manager, so the test shuts it down itself while its temporary folder
  // still exists.
  m.value()->shutdown();
}

}  // namespace
}  // namespace vyk::app
