// Tests that leave the process without a free descriptor. They run in a process of their own, in
// which a sanitizer build does not check the dynamic types of objects: that check proves an
// object's memory readable by writing it into a pipe, which a process without descriptors cannot
// make, and so would report every object it meets for the first time then as of the wrong type.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/hls/decrypt.h"
#include "engine/hls/piece_files.h"
#include "engine/hls/piece_worker.h"
#include "tests/engine/hls/hls_test_rig.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestHttpServer;

// The lowest descriptor number free now: with the soft limit there, the next file or socket this
// process opens fails with EMFILE.
rlim_t lowest_free_descriptor() {
  const int probe = ::fcntl(0, F_DUPFD, 0);
  ::close(probe);
  return static_cast<rlim_t>(probe);
}

// A key whose fetch found the process out of descriptors is asked for again once there are some:
// the failure is the process's, not the key's, and is not kept as the key's answer.
TEST(PieceWorker, KeyFetchOutOfDescriptorsIsWaitedOut) {
  TestHttpServer server;
  test::TempDir dir;
  const std::string key = "0123456789abcdef";
  // Not whole blocks: the tail stays as received, and no padding decides about this key.
  auto cipher = test::make_content(72);
  server.route("/key.bin", test::serve_file({.content = std::make_shared<const std::string>(key)}));
  server.route("/0.ts", test::serve_file({.content = cipher}));
  std::vector<std::uint8_t> plain(cipher->begin(), cipher->end());
  AesKey aes_key;
  std::copy(key.begin(), key.end(), aes_key.begin());
  const Iv iv{};
  ASSERT_TRUE(decrypt_segment(plain, aes_key, iv).ok());

  auto work = test::make_work(server.url("/page"));
  auto parts = PartsFolder::open(dir.path() / "v.ts.vykparts");
  ASSERT_TRUE(parts.ok());
  work->parts = std::move(parts).value();
  work->segments = {MediaSegment{
      .uri = server.url("/0.ts"),
      .duration = 1,
      .range = std::nullopt,
      .key = std::make_shared<const SegmentKey>(SegmentKey{server.url("/key.bin"), iv}),
      .sequence = 0}};
  work->pending = {0};

  rlimit start{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
  rlimit none_left = start;
  none_left.rlim_cur = lowest_free_descriptor();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  // Once the worker waits for descriptors, they come back.
  std::atomic<bool> waited{false};
  std::thread watcher([&] {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (work->transfer.stats->retrying.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    waited = work->transfer.stats->retrying.load() != 0;
    ::setrlimit(RLIMIT_NOFILE, &start);
    // The worker is stopped only when it never gets the piece.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (work->pieces_done.load() == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(5ms);
    work->transfer.cancel.cancel();
  });
  auto result = hls_worker(work);
  watcher.join();
  EXPECT_TRUE(waited.load());
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(work->pieces_done.load(), 1u);
  EXPECT_TRUE(test::read_file(dir.path() / "v.ts.vykparts" / piece_file_name(0)) ==
              std::string(plain.begin(), plain.end()));
  EXPECT_EQ(server.requests_for("/key.bin").size(), 1u);
}

}  // namespace
}  // namespace vyk
