// The file and folder commands on a Manager with stored downloads, opening through a private
// desktop (a recording stand-in program, a stand-in file manager on a private session bus).

#include <gtest/gtest.h>

#include "app/services/file_commands.h"
#include "engine/core/json_write.h"
#include "tests/app/services/services_fixture.h"
#include "tests/support/desktop_standin.h"

namespace vyk::app {
namespace {

std::string file_uri(const std::filesystem::path& p) {
  return "file://" + p.string();
}

std::string path_text(const std::filesystem::path& p) {
  return p.string();
}

// Gives the tests one download per situation: 1 and 4 are completed with their files present, 2 is
// paused and has only its temporary file, 3 is completed but its file is gone. Id 99 is left
// unstored, for the unknown-download errors.
class FileCommandsTest : public ServicesTest {
 protected:
  void SetUp() override {
    start_with({{1, "http://a/1", "done.txt", "completed"},
                {2, "http://a/2", "half.txt", "paused"},
                {3, "http://a/3", "deleted.txt", "completed"},
                {4, "http://a/4", "other.txt", "completed"}});
    test::write_file(downloads_dir() / "done.txt", "finished");
    test::write_file(downloads_dir() / "half.txt.vykpart", "partial");
    test::write_file(downloads_dir() / "other.txt", "finished too");
  }
  test::DesktopStandIn desktop;
};

TEST_F(FileCommandsTest, FilePathIsTheFinishedOrTheTemporaryFile) {
  EXPECT_EQ(download_file_path(*manager, 1).value(), downloads_dir() / "done.txt");
  EXPECT_EQ(download_file_path(*manager, 2).value(), downloads_dir() / "half.txt.vykpart");
  EXPECT_EQ(download_file_path(*manager, 99).error(), "download not found");
}

TEST_F(FileCommandsTest, OpenFileHandsTheFileToItsProgram) {
  ASSERT_TRUE(open_file_command(*manager, 1).ok());
  EXPECT_EQ(desktop.wait_for_opened(1),
            (std::vector<std::string>{path_text(downloads_dir() / "done.txt")}));
  ASSERT_TRUE(open_file_command(*manager, 2).ok());
  // The recorded list grows over the test, so the second open waits for a total of two and still
  // finds the first path in front.
  EXPECT_EQ(desktop.wait_for_opened(2),
            (std::vector<std::string>{path_text(downloads_dir() / "done.txt"),
                                      path_text(downloads_dir() / "half.txt.vykpart")}));
  // A stored download whose file is gone gets a different error from an id that is not stored.
  EXPECT_EQ(open_file_command(*manager, 3).error(), "the file is no longer there");
  EXPECT_EQ(open_file_command(*manager, 99).error(), "download not found");
}

TEST_F(FileCommandsTest, OpenFolderRevealsTheFileOrOpensTheFolder) {
  test::FileManagerStandIn file_manager;
  ASSERT_TRUE(open_folder_command(*manager, 2).ok());
  const auto calls = file_manager.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{file_uri(downloads_dir() / "half.txt.vykpart")}));

  // The finished file was deleted: its folder opens instead.
  ASSERT_TRUE(open_folder_command(*manager, 3).ok());
  // Exactly one entry also proves that revealing download 2 above went to the file manager alone;
  // otherwise its entry would stand first here.
  EXPECT_EQ(desktop.wait_for_opened(1), (std::vector<std::string>{path_text(downloads_dir())}));
  EXPECT_EQ(open_folder_command(*manager, 99).error(), "download not found");
}

TEST_F(FileCommandsTest, DragOutOffersOnlyFinishedFilesThatExist) {
  std::vector<std::filesystem::path> offered;
  std::string from;
  const DragFiles drag = [&](const std::string& window,
                             const std::vector<std::filesystem::path>& files) {
    from = window;
    offered = files;
    return Result<void, std::string>();
  };
  // Traced by id: 4 gives other.txt, 2 is unfinished, 3 has no file, 99 is unknown, 1 gives
  // done.txt, and the second 4 gives other.txt again. The order asked for is kept and duplicates
  // are not merged.
  ASSERT_TRUE(drag_out_command(*manager, {4, 2, 3, 99, 1, 4}, "main", drag).ok());
  EXPECT_EQ(from, "main");
  EXPECT_EQ(offered, (std::vector<std::filesystem::path>{downloads_dir() / "other.txt",
                                                         downloads_dir() / "done.txt",
                                                         downloads_dir() / "other.txt"}));

  // Still holds the three files of the drag above, which would fail the emptiness check below.
  offered.clear();
  EXPECT_EQ(drag_out_command(*manager, {2, 3, 99}, "main", drag).error(),
            "no finished file to drag");
  EXPECT_TRUE(offered.empty());

  const DragFiles failing = [](const std::string&, const std::vector<std::filesystem::path>&) {
    return Result<void, std::string>(std::string("the window has no pointer"));
  };
  // The callback's own error text must come back unchanged.
  EXPECT_EQ(drag_out_command(*manager, {1}, "main", failing).error(), "the window has no pointer");
}

TEST_F(FileCommandsTest, DiskSpaceOfTheNearestExistingFolder) {
  const auto space = disk_space_command(*manager);
  ASSERT_TRUE(space.ok());
  EXPECT_GT(space->parse().at("total").get<std::uint64_t>(), 0u);
  EXPECT_LE(space->parse().at("free").get<std::uint64_t>(), space->parse().at("total").get<std::uint64_t>());
  EXPECT_EQ(space->parse().at("path"), downloads_dir().string());

  // A download folder that does not exist yet: the volume of the folder above it.
  Settings s = manager->settings();
  // Two levels are missing, so looking only at the direct parent would not be enough.
  s.download_dir = (downloads_dir() / "not" / "yet").string();
  ASSERT_TRUE(manager->update_settings(s).ok());
  const auto later = disk_space_command(*manager);
  ASSERT_TRUE(later.ok());
  // The answer names the folder as set, not the existing one that was measured.
  EXPECT_EQ(later->parse().at("path"), s.download_dir);
  EXPECT_GT(later->parse().at("total").get<std::uint64_t>(), 0u);
}

TEST(DiskSpaceJson, KeysInOrder) {
  // Compared as text, because comparing parsed objects would not show the order of the keys.
  EXPECT_EQ(json::to_json(DiskSpaceInfo{1, 2, "/d"}), R"({"free":1,"total":2,"path":"/d"})");
}

TEST_F(FileCommandsTest, OpenWebsiteTakesOnlyHttpsAddresses) {
  ASSERT_TRUE(open_website_command("https://vyk.example/get").ok());
  // Waiting after each command keeps the recorded order equal to the order of the calls, which the
  // indexes below rely on.
  desktop.wait_for_opened(1);
  ASSERT_TRUE(open_website_command("http://plain.example/").ok());
  desktop.wait_for_opened(2);
  ASSERT_TRUE(open_website_command(std::nullopt).ok());
  const auto opened = desktop.wait_for_opened(3);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], "https://vyk.example/get");
  EXPECT_TRUE(opened[1].starts_with("https://")) << opened[1];  // the web site instead
  // No address at all leads to the same page as a refused one.
  EXPECT_EQ(opened[2], opened[1]);
}

}  // namespace
}  // namespace vyk::app
