/*
 * Checks the order in which estimate_stream_size picks its source for a stream's total size. A
 * known final size wins, then the bytes so far once all pieces are done, then the rate of the
 * finished pieces, then the bandwidth; without any of them the size is unknown.
 */
#include "engine/hls/size_estimate.h"

#include <gtest/gtest.h>

namespace vyk {
namespace {

TEST(EstimateStreamSize, Rules) {
  struct Case {
    const char* name;
    // The rate needs two pieces and more than 1000 ms: 3000000 bytes in 6 seconds make 30000000
    // over 60. The second number is left out there but added when all is done, 700 + 11. Bandwidth
    // is in bits, so 800000 * 60 / 8 gives 6000000.
    StreamProgress progress;
    std::uint32_t count;
    double duration;
    std::optional<std::uint64_t> bandwidth;
    std::optional<std::uint64_t> final_size;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"bandwidth before two pieces", {100, 0, 2000, 1}, 30, 60, 800000, std::nullopt, 6000000},
      {"pieces per playing second", {3000000, 5, 6000, 3}, 30, 60, 800000, std::nullopt, 30000000},
      {"exactly one second is not enough",
       {500, 0, 1000, 2},
       30,
       60,
       800000,
       std::nullopt,
       6000000},
      {"unknown without bandwidth",
       {500, 0, 500, 1},
       30,
       60,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"bandwidth 0 is unknown", {0, 0, 0, 0}, 30, 60, 0, std::nullopt, std::nullopt},
      {"all pieces done: the bytes so far",
       {700, 11, 60000, 30},
       30,
       60,
       800000,
       std::nullopt,
       711},
      {"final size wins", {700, 0, 60000, 30}, 30, 60, 800000, 1234, 1234},
      {"huge extrapolation saturates",
       {18446744073709551615u, 0, 2000, 2},
       30,
       1e9,
       std::nullopt,
       std::nullopt,
       18446744073709551615u},
      {"empty stream", {0, 0, 0, 0}, 0, 0, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_stream_size(c.progress, c.count, c.duration, c.bandwidth, c.final_size),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace vyk
