// The values of a job's context from settings, without overflow.

#include <gtest/gtest.h>

#include "engine/transfer/backoff.h"
#include "engine/transfer/deadline.h"
#include "engine/transfer/job_context.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;

// Checks the conversions around a job at their edges: settings into sizes, timeouts and limits,
// timeouts into deadlines, retry numbers into delays. The largest inputs have to saturate, since a
// wrapped product could come out as a tiny size or a short timeout.
TEST(JobContextValues, SaturateInsteadOfWrapping) {
  EXPECT_EQ(min_segment_from_kib(512), 512u * 1024);
  EXPECT_EQ(min_segment_from_kib(UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(read_timeout_from_secs(0), 5s);
  EXPECT_EQ(read_timeout_from_secs(30), 30s);
  EXPECT_GT(read_timeout_from_secs(UINT64_MAX), 1'000'000'000s);
  EXPECT_EQ(clamp_connection_limit(0), 1u);
  EXPECT_EQ(clamp_connection_limit(16), 16u);
  EXPECT_EQ(clamp_connection_limit(1000), 64u);
}

TEST(Deadlines, AHugeTimeoutMeansNever) {
  const auto now = SteadyClock::now();
  EXPECT_EQ(deadline_after(std::chrono::seconds::max(), now), kNoDeadline);
  // Chains the two conversions: the saturated timeout must still be accepted here, where adding it
  // to now would overflow the clock.
  EXPECT_EQ(deadline_after(read_timeout_from_secs(UINT64_MAX), now), kNoDeadline);
  EXPECT_EQ(deadline_after(30s, now), now + 30s);
  EXPECT_EQ(deadline_after(-1s, now), now);
}

TEST(Backoff, DoublesFromOneSecondUpToThirty) {
  // The delay is 2^(n-1) seconds, capped at 30: n = 5 gives 16s, n = 6 would give 32s and becomes
  // 30s. At n = 1000 a plain shift or doubling would overflow before the cap.
  const std::pair<std::uint32_t, const char*> cases[] = {{1, "1s"},  {2, "2s"},    {3, "4s"},
                                                         {4, "8s"},  {5, "16s"},   {6, "30s"},
                                                         {7, "30s"}, {1000, "30s"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(format_duration(retry_delay(n)), text) << n;
  EXPECT_EQ(format_duration(std::chrono::milliseconds(250)), "250ms");
  EXPECT_EQ(format_duration(std::chrono::milliseconds(1500)), "1.5s");
}

}  // namespace
}  // namespace vyk
