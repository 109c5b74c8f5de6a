// Work split across threads: every item is worked on once whatever the split, and a failure in
// any share reaches the caller only after every share has ended.
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/parallel.h"

namespace {

TEST(ParallelShares, EveryItemOnceWhateverTheSplit) {
  struct Case {
    std::size_t count;
    unsigned most_threads;
    std::size_t least_per_thread;
  };
  const Case cases[] = {{0, 8, 1},     {1, 8, 1},      {7, 8, 1},      {100'003, 8, 1'000},
                        {5'000, 1, 1}, {5'000, 64, 1}, {999, 8, 1'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, " << c.most_threads << " threads");
    std::vector<std::atomic<int>> seen(c.count);
    vyk::parallel_shares(
        c.count, c.most_threads,
        [&](std::size_t from, std::size_t to) {
          for (std::size_t i = from; i < to; ++i) seen[i].fetch_add(1);
        },
        c.least_per_thread);
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
  }
}

TEST(ParallelShares, AFailureIsRethrownOnceEveryShareHasEnded) {
  std::atomic<std::size_t> done{0};
  std::size_t failed_share = 0;
  EXPECT_THROW(vyk::parallel_shares(
                   80'000, 8,
                   [&](std::size_t from, std::size_t to) {
                     if (from == 0) {
                       failed_share = to;
                       throw std::runtime_error("first share");
                     }
                     done.fetch_add(to - from);
                   },
                   1'000),
               std::runtime_error);
  // The other shares ran to their end before the call returned.
  EXPECT_EQ(done.load(), 80'000 - failed_share);
}

}  // namespace
