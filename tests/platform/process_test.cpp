// A detached start: the child gets a session of its own, /dev/null for its standard streams and
// none of our other descriptors, even those opened without O_CLOEXEC.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace vyk::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StartDetached, TheChildKeepsNothingOfOursButItsArguments) {
  test::TempDir dir;
  const int leaked = ::open(dir.path().c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  const std::string r = (dir.path() / "r").string();
  // Each command's redirection is its own, so the shell's descriptors stay as they came; the
  // "done" file appears last.
  const std::string script = "ls /proc/$$/fd > " + r +
                             ".fds; readlink /proc/$$/fd/0 /proc/$$/fd/1 "
                             "/proc/$$/fd/2 > " +
                             r + ".std; cut -d' ' -f6 /proc/$$/stat > " + r + ".sid; echo $$ > " +
                             r + ".pid; echo \"$1\" > " + r + ".arg; touch " + r + ".done";
  pid_t pid = 0;
  ASSERT_FALSE(start_detached("/bin/bash", {"-c", script, "bash", "an argument"}, &pid));
  ::close(leaked);
  EXPECT_GT(pid, 0);

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(r + ".done") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(test::read_file(r + ".fds"), "0\n1\n2\n");
  EXPECT_EQ(test::read_file(r + ".std"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(test::read_file(r + ".sid"), test::read_file(r + ".pid"));
  EXPECT_EQ(test::read_file(r + ".pid"), std::to_string(pid) + "\n");
  EXPECT_EQ(test::read_file(r + ".arg"), "an argument\n");
}
TEST(StartDetached, AProgramThatIsNotThereIsTheSystemsError) {
  EXPECT_EQ(start_detached("/nonexistent/vyk", {}), std::errc::no_such_file_or_directory);
}

TEST(CurrentExecutable, IsTheRunningProgram) {
  fs::path exe;
  ASSERT_FALSE(current_executable(exe));
  EXPECT_EQ(exe.filename(), "vyk_platform_tests");
  EXPECT_TRUE(exe.is_absolute());
}

}  // namespace
}  // namespace vyk::platform
