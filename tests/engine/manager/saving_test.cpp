// Saves that fail: tried again at the ticker's rhythm until they succeed, reported to the pages
// on every failed try and once when saving works again, logged once rather than every second, and
// an exit whose save fails says so.
//
// A folder standing where a state file is to be replaced makes its saves fail the way a full or
// broken disk does, also for root, who passes every permission check.

#include <algorithm>

#include "engine/manager/manager_texts.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/log_capture.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

class SavingTest : public ManagerTest {
 protected:
  void SetUp() override {
    write_settings(R"("resume_on_start": false)");
    start();
  }
  // Puts a folder (not empty) where `file` of the data folder is.
  void block(std::string_view file) {
    fs::remove(data() / file);
    fs::create_directories(data() / file / "in the way");
  }
  void unblock(std::string_view file) { fs::remove_all(data() / file); }
  std::size_t logged(std::string_view message) {
    const auto all = logs.messages("vyk_engine::manager");
    return static_cast<std::size_t>(std::ranges::count(all, message));
  }

  test::LogCapture logs;
};

TEST_F(SavingTest, AFailedSaveIsTriedAgainUntilItSucceeds) {
  block("downloads.json");
  ASSERT_TRUE(manager->add({.url = "http://127.0.0.1:9/kept.bin"}).ok());
  // Tried again with nothing else changed, and reported at every try.
  ASSERT_TRUE(events.wait_count("save_failed", 2));
  const auto payloads = events.payloads();
  EXPECT_NE(
      std::ranges::find(
          payloads, R"({"type":"save_failed","data":{"error":"downloads.json: Is a directory"}})"),
      payloads.end());
  EXPECT_EQ(events.count("save_recovered"), 0u);
  EXPECT_EQ(logged("saving state failed: Is a directory"), 1u);

  unblock("downloads.json");
  ASSERT_TRUE(events.wait_count("save_recovered", 1));
  EXPECT_NE(read_file(data() / "downloads.json").find("kept.bin"), std::string::npos);
  EXPECT_EQ(events.types().back(), "save_recovered");
  EXPECT_TRUE(logs.contains("vyk_engine::manager", "saved " + (data() / "downloads.json").string() +
                                                       " again after failed saves"));
}

TEST_F(SavingTest, AFailedSettingsSaveIsTriedAgainToo) {
  block("settings.json");
  Settings s = manager->settings();
  s.speed_limit_kib = 77;
  ASSERT_TRUE(manager->update_settings(s).ok());
  ASSERT_TRUE(events.wait_count("save_failed", 2));
  EXPECT_EQ(events.payloads().back(),
            R"({"type":"save_failed","data":{"error":"settings.json: Is a directory"}})");
  EXPECT_EQ(logged("saving settings failed: Is a directory"), 1u);

  unblock("settings.json");
  ASSERT_TRUE(events.wait_count("save_recovered", 1));
  EXPECT_NE(read_file(data() / "settings.json").find(R"("speed_limit_kib": 77)"),
            std::string::npos);
}

TEST_F(SavingTest, AnExitWhoseLastSaveFailsSaysWhat) {
  block("downloads.json");
  ASSERT_TRUE(manager->add({.url = "http://127.0.0.1:9/lost.bin"}).ok());
  const SaveFailures failed = manager->shutdown();
  EXPECT_TRUE(failed.state);
  EXPECT_EQ(failed.text, "downloads.json: Is a directory");
  EXPECT_TRUE(logs.contains("vyk_engine::manager",
                            "the last save before exit failed; changes since the last successful "
                            "save are lost: downloads.json: Is a directory"));

  // An exit whose save went through says nothing.
  unblock("downloads.json");
  restart();
  EXPECT_FALSE(manager->shutdown().any());
}

}  // namespace
}  // namespace vyk
