// The soft limit on open descriptors is raised to the hard one.

#include "platform/open_files.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace vyk::platform {
namespace {

rlimit current() {
  rlimit limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit;
}

TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardOne) {
  const rlimit start = current();
  // A low soft limit below the hard one, as a desktop session starts programs with.
  rlimit low = start;
  low.rlim_cur = std::min<rlim_t>(64, start.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  const OpenFileLimit raised = raise_open_file_limit();
  EXPECT_EQ(raised.before, low.rlim_cur);
  EXPECT_EQ(raised.now, start.rlim_max);
  EXPECT_EQ(current().rlim_cur, start.rlim_max);
  EXPECT_EQ(current().rlim_max, start.rlim_max);

  // At the hard limit already: nothing changes.
  const OpenFileLimit again = raise_open_file_limit();
  EXPECT_EQ(again.before, start.rlim_max);
  EXPECT_EQ(again.now, start.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &start), 0);
}

}  // namespace
}  // namespace vyk::platform
