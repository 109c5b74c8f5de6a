// The Manager's operations on a download whose part file's name stands for something that is not
// its own: another download's finished file, or a link planted there. Starting, moving, renaming,
// downloading again and removing never empty, move, delete or follow it.

#include <fmt/format.h>

#include "engine/transfer/job_texts.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

class PartFilesTest : public ManagerTest {
 protected:
  // Download 1 finished as "x.vykpart"; download 2, named "x", never ran (its record holds no
  // table), so the file at its part file's name is download 1's; download 3, named "y", ran and
  // was paused, and a link to a file outside the folder was put in place of its part file.
  void SetUp() override {
    server.route("/x", test::serve_file({.content = test::make_content(4096, 2)}));
    server.route("/y", test::serve_file({.content = test::make_content(4096, 3)}));
    write_settings(R"("resume_on_start": false, "organize_by_category": false)");
    const std::string dir = downloads().string();
    write_downloads(fmt::format(
        R"({{"next_id": 4, "queues": [], "downloads": [)"
        R"({{"id": 1, "url": "{0}", "file_name": "x.vykpart", "save_dir": "{1}",)"
        R"( "category": "General", "status": "completed", "size": 8, "downloaded": 8, "resumable": false,)"
        R"( "created_at": "2025-03-01T12:00:00Z", "finished_at": "2025-03-01T12:00:01Z"}},)"
        R"({{"id": 2, "url": "{2}", "file_name": "x", "save_dir": "{1}",)"
        R"( "category": "General", "status": "paused", "downloaded": 0, "resumable": false,)"
        R"( "created_at": "2025-03-01T12:00:00Z"}},)"
        R"({{"id": 3, "url": "{3}", "file_name": "y", "save_dir": "{1}",)"
        R"( "category": "General", "status": "paused", "size": 4096, "downloaded": 1024,)"
        R"( "resumable": true, "created_at": "2025-03-01T12:00:00Z",)"
        R"( "segments": [{{"start": 0, "end": 4096, "pos": 1024, "durable": 1024}}]}}]}})",
        server.url("/x.vykpart"), dir, server.url("/x"), server.url("/y")));
    write_file(finished(), "finished");
    write_file(outside(), std::string(4096, 'o'));
    fs::create_symlink(outside(), downloads() / "y.vykpart");
    start();
  }

  fs::path finished() const { return downloads() / "x.vykpart"; }
  fs::path outside() const { return data() / "outside.bin"; }
  std::string text(const char* fault, const fs::path& path) const {
    return "disk: " + fmt::format(fmt::runtime(fault), path.string());
  }
  std::string failure_of(std::uint64_t id) {
    EXPECT_TRUE(manager->start_download(id).ok());
    EXPECT_TRUE(eventually([&] { return status(id) == DownloadStatus::Failed; }));
    return get(id).record.error.value_or("");
  }
  // Nothing outside the download's own files was touched.
  void expect_untouched() {
    EXPECT_EQ(read_file(finished()), "finished");
    EXPECT_EQ(read_file(outside()), std::string(4096, 'o'));
  }

  test::TestHttpServer server;
};

TEST_F(PartFilesTest, AnotherDownloadsFinishedFileAtItsPartFileNameStays) {
  const std::string in_the_way = text(job_texts::kPartFileInTheWay, finished());
  EXPECT_EQ(failure_of(2), in_the_way);
  expect_untouched();
  EXPECT_FALSE(fs::exists(downloads() / "x"));

  // Downloaded again, it deletes nothing and fails the same way; removed with its files, it
  // deletes nothing either.
  ASSERT_TRUE(manager->redownload(2).ok());
  EXPECT_TRUE(eventually([&] { return status(2) == DownloadStatus::Failed; }));
  EXPECT_EQ(get(2).record.error, in_the_way);
  expect_untouched();
  manager->remove({2}, true);
  expect_untouched();
  EXPECT_EQ(get(1).record.status, DownloadStatus::Completed);
}

// Removed in one breath without their files, neither takes the other's: the finished
// "x.vykpart" is not "x"'s part file, though once both are gone no record holds the name.
TEST_F(PartFilesTest, RemovedTogetherTheyKeepEachOthersFiles) {
  EXPECT_TRUE(manager->remove({2, 1}, false).empty());
  expect_untouched();
}

TEST_F(PartFilesTest, AnotherDownloadsFinishedFileDoesNotMoveWithIt) {
  const fs::path sub = downloads() / "sub";
  ASSERT_TRUE(manager->move_rename(2, sub.string(), "x").ok());
  expect_untouched();
  EXPECT_FALSE(fs::exists(sub / "x.vykpart"));
  EXPECT_EQ(get(2).record.save_dir, sub.string());
}

TEST_F(PartFilesTest, ALinkAtItsPartFileNameIsNeverFollowedOrMoved) {
  const fs::path link = downloads() / "y.vykpart";
  EXPECT_EQ(failure_of(3), text(job_texts::kPartFileIsLink, link));
  expect_untouched();
  EXPECT_FALSE(fs::exists(fs::symlink_status(downloads() / "y")));

  const auto moved = manager->move_rename(3, "", "w");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().to_string(), text(job_texts::kPartFileIsLink, link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(get(3).record.file_name, "y");

  // Removing it takes the link away and leaves what it points to.
  manager->remove({3}, true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  expect_untouched();
}

}  // namespace
}  // namespace vyk
