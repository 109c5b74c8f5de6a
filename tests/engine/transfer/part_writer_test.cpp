// The connection's writer into a real part file: whatever mix of small and large chunks comes,
// every byte lands at its offset, and nothing written before a flush is lost or reordered; what is
// only buffered stays off the file, and a piece that does not fit is not taken in part.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/transfer/part_writer.h"
#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

constexpr std::size_t KiB = 1024;

TEST(PartWriter, ChunksOfAnySizeLandInOrder) {
  struct Case {
    const char* what;
    std::size_t capacity;
    std::vector<std::size_t> chunks;
  };
  const std::vector<Case> cases = {
      {"small chunks only", 1024 * KiB, {100, 3000, 1}},
      {"a large chunk after small ones", 1024 * KiB, {100, 200 * KiB, 50, 64 * KiB, 7}},
      {"large chunks only", 1024 * KiB, {64 * KiB, 130 * KiB}},
      {"small chunks past the capacity", 4 * KiB, {3000, 3000, 3000}},
      {"a chunk larger than a small capacity", 4 * KiB, {1000, 5000, 10}},
      // Buffered pieces start anywhere in the buffer and end anywhere: copies of every length
      // around a cache line's, from and to unaligned places.
      {"pieces of odd lengths", 1024 * KiB, {3, 255, 256, 257, 16 * KiB + 5, 1, 63, 4097, 333}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    constexpr std::size_t kStart = 5000;
    std::size_t total = 0;
    for (std::size_t n : c.chunks) total += n;
    const auto path = dir.write("part", std::string(kStart + total + 100, '.'));
    PartWriter writer(FileHandle::open_existing_for_write(path).value(), c.capacity);
    ASSERT_TRUE(writer.seek(kStart).ok());
    std::string expected(kStart, '.');
    char fill = 'a';
    for (std::size_t n : c.chunks) {
      const std::string chunk(n, fill++);
      ASSERT_TRUE(writer.write(chunk).ok());
      expected += chunk;
    }
    EXPECT_EQ(writer.position(), kStart + total);
    ASSERT_TRUE(writer.flush().ok());
    expected += std::string(100, '.');
    EXPECT_TRUE(test::read_file(path) == expected);
  }
}

// The client's loop hands pieces in through `try_buffer`, which must never wait: the file stays
// as it was until someone writes the buffer out, a piece is taken only as far as the caller keeps
// it, and while another thread holds the writer (the job writing it out) nothing is taken.
TEST(PartWriter, BufferingLeavesTheFileAloneAndNeverWaits) {
  test::TempDir dir;
  const std::string untouched(10 * KiB, '.');
  const auto path = dir.write("part", untouched);
  PartWriter writer(FileHandle::open_existing_for_write(path).value(), 4 * KiB);
  ASSERT_TRUE(writer.seek(100).ok());
  const auto keep_if_fits = [](std::size_t n) {
    return [n](std::size_t room) { return n <= room ? n : 0; };
  };

  const std::string first(3000, 'a'), second(2000, 'b'), rest(4 * KiB - 3000, 'c');
  EXPECT_EQ(writer.try_buffer(first, keep_if_fits(first.size())), 4 * KiB - 3000);
  EXPECT_EQ(writer.try_buffer(second, keep_if_fits(second.size())), 4 * KiB - 3000);
  EXPECT_EQ(writer.position(), 3100u);
  // Only what the caller keeps: the first half of this piece.
  const std::string halves = rest + std::string(rest.size(), 'x');
  EXPECT_EQ(writer.try_buffer(halves, [&](std::size_t) { return rest.size(); }), 0u);
  EXPECT_TRUE(test::read_file(path) == untouched);

  // Another thread holds the writer (as the job does while it writes the buffer out; here a
  // caller of `try_buffer` whose `keep` waits): nothing is taken, and `keep` is not even asked.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, release = false;
  std::thread holder([&] {
    writer.try_buffer(std::string(), [&](std::size_t) {
      std::unique_lock lock(mutex);
      holding = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      return std::size_t{0};
    });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holding; });
  }
  bool asked = false;
  EXPECT_FALSE(writer.try_buffer(second, [&](std::size_t) {
    asked = true;
    return second.size();
  }));
  EXPECT_FALSE(asked);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  holder.join();

  const auto written = writer.write_out();
  ASSERT_TRUE(written.ok());
  ASSERT_TRUE(written->has_value());
  EXPECT_EQ((*written)->first, 100u);
  EXPECT_EQ((*written)->end, 100u + 4 * KiB);
  EXPECT_EQ(writer.try_buffer(second, keep_if_fits(second.size())), 4 * KiB - 2000);
  ASSERT_TRUE(writer.flush().ok());
  std::string expected = untouched;
  expected.replace(100, first.size() + rest.size() + second.size(), first + rest + second);
  EXPECT_TRUE(test::read_file(path) == expected);
  // Nothing held: a write-out writes nothing.
  const auto nothing = writer.write_out();
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->has_value());
}

}  // namespace
}  // namespace vyk
