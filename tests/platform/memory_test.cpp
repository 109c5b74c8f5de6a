#include "platform/memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeaksAreChecked = true;
#else
constexpr bool kLeaksAreChecked = false;
#endif

fs::path leak_then_exit() {
  return fs::path(VYK_TEST_BIN_DIR) / "vyk-test-leak-then-exit";
}

// A program that ends with _exit skips the sanitizer's own check at exit, so a leak would pass
// unseen but for the check just before it.
TEST(CheckForLeaksBeforeExit, ABlockNothingPointsToIsReportedInASanitizerBuild) {
  // The leak check on and reporting on standard error, whatever the run's own options.
  const std::vector<vyk::test::EnvChange> env = {
      {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0"}, {"LSAN_OPTIONS", std::nullopt}};
  const auto leaked = vyk::test::run_child(leak_then_exit().string(), {"leak"}, "", env);
  if (kLeaksAreChecked) {
    EXPECT_NE(leaked.status, 0);
    EXPECT_NE(leaked.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
        << leaked.err;
  } else {
    EXPECT_EQ(leaked.status, 0) << leaked.err;
  }

  const auto clean = vyk::test::run_child(leak_then_exit().string(), {"clean"}, "", env);
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err.find("LeakSanitizer"), std::string::npos) << clean.err;
}

}  // namespace
