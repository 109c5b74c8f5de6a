// Downloaded files are data, never programs: whatever the umask allows, no download - a plain
// file or a joined stream - is created with an execute bit, so opening it later hands it to a
// program for its type instead of running it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using test::Reply;

class FileModesTest : public ManagerTest {
 protected:
  void SetUp() override {
    old_mask_ = ::umask(0);  // the widest rights a process can ask for
    ASSERT_TRUE(start());
  }
  void TearDown() override { ::umask(old_mask_); }

  mode_t mode_of_finished(const std::string& url) {
    auto added = manager->add(AddOptions{.url = url, .start = true});
    EXPECT_TRUE(added.ok());
    if (!added.ok()) return 07777;
    EXPECT_TRUE(events.wait_count("completed", ++completed_));
    const auto record = get(added->record.id).record;
    EXPECT_EQ(record.status, DownloadStatus::Completed) << record.error.value_or("");
    struct stat st {};
    const auto path = std::filesystem::path(record.save_dir) / record.file_name;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  test::TestHttpServer server;
  mode_t old_mask_ = 0;
  std::size_t completed_ = 0;
};

TEST_F(FileModesTest, FinishedFilesHaveNoExecuteBit) {
  server.route("/tool.sh", test::serve_file({.content = test::make_content(300'000)}));
  server.route("/v/clip.m3u8", [](const test::Request&) {
    return Reply::text(200,
                       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n"
                       "#EXT-X-ENDLIST\n");
  });
  server.route("/v/a.ts", test::serve_file({.content = test::make_content(2000, 2)}));
  server.route("/v/b.ts", test::serve_file({.content = test::make_content(2000, 3)}));

  for (const char* path : {"/tool.sh", "/v/clip.m3u8"}) {
    const mode_t mode = mode_of_finished(server.url(path));
    EXPECT_EQ(mode & 0111, 0u) << path << ": " << std::oct << mode;
  }
}

}  // namespace
}  // namespace vyk
