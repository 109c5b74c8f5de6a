// A download whose address turns out to serve an HLS playlist becomes a stream download within
// the same task.

#include <unistd.h>

#include <fmt/format.h>

#include "engine/transfer/job_texts.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/hls_fixtures.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

// Two seconds of video in pieces of a second, without sound.
test::HlsStreamSpec short_clip() {
  test::HlsStreamSpec shape;
  shape.seconds = 2;
  shape.piece_seconds = 1;
  shape.audio = false;
  return shape;
}

// A short stream on a loopback server: its playlist at `playlist_path`, each piece at "/" + its
// file name.
struct ServedStream {
  explicit ServedStream(const std::string& playlist_path) {
    server.route(playlist_path,
                 test::serve_file({.content = std::make_shared<const std::string>(
                                       read_file(stream.dir / stream.playlist)),
                                   .content_type = "application/vnd.apple.mpegurl"}));
    for (const auto& piece : stream.pieces) {
      server.route("/" + piece, test::serve_file({.content = std::make_shared<const std::string>(
                                                      read_file(stream.dir / piece))}));
    }
  }

  TempDir dir;
  test::HlsStream stream = test::make_hls_stream(dir.path(), "clip", short_clip());
  test::TestHttpServer server;
};

TEST_F(ManagerTest, PlaylistBehindAPlainAddressIsDownloadedAsAStream) {
  ServedStream served("/watch");
  write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  start();
  // Added without starting, so that the record is seen before its task can switch it.
  auto added = manager->add({.url = served.server.url("/watch")});
  ASSERT_TRUE(added.ok());
  const auto id = added.value().record.id;
  EXPECT_FALSE(added.value().record.stream);  // nothing in the address says "stream"
  ASSERT_TRUE(manager->start_download(id).ok());
  ASSERT_TRUE(events.wait_count("completed", 1, 30s));
  const auto done = get(id);
  EXPECT_EQ(done.record.status, DownloadStatus::Completed);
  ASSERT_TRUE(done.record.stream);
  EXPECT_EQ(done.record.stream->media_url, served.server.url("/watch"));
  EXPECT_EQ(done.record.stream->done, served.stream.pieces.size());
  EXPECT_TRUE(read_file(downloads() / done.record.file_name) == served.stream.expected)
      << done.record.file_name;
}

// A stream saved below a download folder that other users can write, where another user planted
// the folder it goes into (a link of theirs, or a folder of theirs): refused with a text that
// names the folder, and nothing is written where the link leads or into their folder.
TEST_F(ManagerTest, AStreamIsNeverSavedThroughAFolderAnotherUserPlanted) {
  ServedStream served("/clip.m3u8");
  write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  fs::permissions(downloads(), fs::perms::all | fs::perms::sticky_bit);
  TempDir elsewhere;
  constexpr uid_t kOtherUser = 65534;
  if (::chown(elsewhere.path().c_str(), kOtherUser, kOtherUser) != 0) {
    GTEST_SKIP() << "files cannot be given to another user here";
  }
  start();
  const fs::path planted = downloads() / "Planted";
  struct Case {
    const char* label;
    std::function<void()> plant;
    const char* text;
    fs::path theirs;  // stays empty
  };
  const Case cases[] = {
      {"another user's link",
       [&] {
         fs::create_directory_symlink(elsewhere.path(), planted);
         ASSERT_EQ(::lchown(planted.c_str(), kOtherUser, kOtherUser), 0);
       },
       job_texts::kFolderIsLink, elsewhere.path()},
      {"another user's folder",
       [&] {
         fs::create_directory(planted);
         ASSERT_EQ(::lchown(planted.c_str(), kOtherUser, kOtherUser), 0);
       },
       job_texts::kFolderOfAnotherUser, planted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(planted);
    c.plant();
    auto added = manager->add({.url = served.server.url("/clip.m3u8"),
                               .save_dir = (planted / "clips").string(),
                               .start = true});
    ASSERT_TRUE(added.ok());
    const auto id = added.value().record.id;
    ASSERT_TRUE(added.value().record.stream);
    ASSERT_TRUE(eventually([&] { return status(id) == DownloadStatus::Failed; }, 30s));
    EXPECT_EQ(get(id).record.error.value_or(""),
              "disk: " + fmt::format(fmt::runtime(c.text), planted.string()));
    EXPECT_TRUE(fs::is_empty(c.theirs));
    manager->remove({id}, true);
  }
}

}  // namespace
}  // namespace vyk
