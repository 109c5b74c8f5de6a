/*
 * Runs the platform's power actions against stub shell scripts, so the tests see the exact command
 * lines while the machine stays on. Each stub logs its arguments; the test waits for that log,
 * compares it, then checks that the child process was reaped. The stubs must be on PATH before the
 * first action is called.
 */
#include "platform/power.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/path_prefix.h"
#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Puts stub programs first on PATH for the lifetime of the object.
class StubPath {
 public:
  // A stub that writes its arguments, one per line, to `log`.
  void add(const std::string& name, const std::filesystem::path& log) {
    const auto p = dir_.path() / name;
    // Quoting "$@" keeps an argument with spaces on one line. The log is written under a temporary
    // name and then renamed, so a reader that finds it finds it whole.
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << log.string()
                     << ".tmp\nmv " << log.string() << ".tmp " << log.string() << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  // Declared after dir_ because it needs that folder's path when constructed.
  test::PathPrefix on_path_{dir_.path()};
};

// Gives up after 10 s and then returns an empty string, which fails the caller's comparison.
std::string wait_for_file(const std::filesystem::path& p) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(p) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls because the reaping may come after the log appears.
bool gone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // A zombie still answers kill(pid, 0); only a reaped child is gone.
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(PowerActions, RunTheirCommandsFromPathAndAreReaped) {
  StubPath stubs;
  TempDir out;
  stubs.add("shutdown", out.path() / "shutdown.log");
  stubs.add("systemctl", out.path() / "systemctl.log");

  pid_t pid = 0;
  ASSERT_FALSE(platform::power_off("Veltrix Download Manager finished downloading", &pid));
  EXPECT_EQ(wait_for_file(out.path() / "shutdown.log"),
            "-P\n+1\nVeltrix Download Manager finished downloading\n");
  EXPECT_TRUE(gone(pid));

  ASSERT_FALSE(platform::suspend(&pid));
  EXPECT_EQ(wait_for_file(out.path() / "systemctl.log"), "suspend\n");
  EXPECT_TRUE(gone(pid));
  // Both actions run the same stub; a leftover log would end the next wait at once with "suspend".
  std::filesystem::remove(out.path() / "systemctl.log");

  ASSERT_FALSE(platform::hibernate(&pid));
  EXPECT_EQ(wait_for_file(out.path() / "systemctl.log"), "hibernate\n");
  EXPECT_TRUE(gone(pid));
}

TEST(PowerActions, MissingProgramIsAnError) {
  const auto ec = platform::start_detached("vyk-no-such-program-here", {});
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace vyk
