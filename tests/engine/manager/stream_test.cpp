// A download whose address turns out to serve an HLS playlist becomes a stream download within
// the same task.

#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/hls_fixtures.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

TEST_F(ManagerTest, PlaylistBehindAPlainAddressIsDownloadedAsAStream) {
  TempDir streams;
  test::HlsStreamSpec shape;
  shape.seconds = 2;
  shape.piece_seconds = 1;
  shape.audio = false;
  const auto stream = test::make_hls_stream(streams.path(), "clip", shape);
  test::TestHttpServer server;
  server.route("/watch", test::serve_file({.content = std::make_shared<const std::string>(
                                               read_file(stream.dir / stream.playlist)),
                                           .content_type = "application/vnd.apple.mpegurl"}));
  for (const auto& piece : stream.pieces) {
    server.route("/" + piece, test::serve_file({.content = std::make_shared<const std::string>(
                                                    read_file(stream.dir / piece))}));
  }
  write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  start();
  // Added without starting, so that the record is seen before its task can switch it.
  auto added = manager->add({.url = server.url("/watch")});
  ASSERT_TRUE(added.ok());
  const auto id = added.value().record.id;
  EXPECT_FALSE(added.value().record.stream);  // nothing in the address says "stream"
  ASSERT_TRUE(manager->start_download(id).ok());
  ASSERT_TRUE(events.wait_count("completed", 1, 30s));
  const auto done = get(id);
  EXPECT_EQ(done.record.status, DownloadStatus::Completed);
  ASSERT_TRUE(done.record.stream);
  EXPECT_EQ(done.record.stream->media_url, server.url("/watch"));
  EXPECT_EQ(done.record.stream->done, stream.pieces.size());
  EXPECT_TRUE(read_file(downloads() / done.record.file_name) == stream.expected)
      << done.record.file_name;
}

}  // namespace
}  // namespace vyk
