// The connection's writer into a real part file: whatever mix of small and large chunks comes,
// every byte lands at its offset, and nothing written before a flush is lost or reordered; what is
// only buffered stays off the file, and a piece that does not fit is not taken in part.

#include <gtest/gtest.h>

#include <string>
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

// The client's loop hands pieces in through `buffer`, which must never wait for the disk: the
// file stays as it was until the connection's own thread flushes, and a piece that does not fit
// is refused whole (the loop then hands it back to libcurl, which keeps it).
TEST(PartWriter, BufferingLeavesTheFileAloneAndTakesOnlyWholePieces) {
  test::TempDir dir;
  const std::string untouched(10 * KiB, '.');
  const auto path = dir.write("part", untouched);
  PartWriter writer(FileHandle::open_existing_for_write(path).value(), 4 * KiB);
  ASSERT_TRUE(writer.seek(100).ok());

  const std::string first(3000, 'a'), second(2000, 'b'), rest(4 * KiB - 3000, 'c');
  EXPECT_TRUE(writer.buffer(first));
  EXPECT_FALSE(writer.buffer(second));
  EXPECT_EQ(writer.position(), 3100u);
  EXPECT_TRUE(writer.buffer(rest));
  EXPECT_EQ(writer.room(), 0u);
  EXPECT_FALSE(writer.buffer(std::string(1, 'd')));
  EXPECT_TRUE(test::read_file(path) == untouched);

  ASSERT_TRUE(writer.flush().ok());
  EXPECT_TRUE(writer.buffer(second));
  ASSERT_TRUE(writer.flush().ok());
  std::string expected = untouched;
  expected.replace(100, first.size() + rest.size() + second.size(), first + rest + second);
  EXPECT_TRUE(test::read_file(path) == expected);
}

}  // namespace
}  // namespace vyk
