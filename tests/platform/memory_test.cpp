#include "platform/memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Resident pages of this process, from /proc/self/statm.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(ReturnFreeMemoryToTheSystem, SpaceFreedBetweenBlocksInUseLeavesMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks aside and heaps of its own";
#endif
  // Small blocks come from the heap itself. One in every sixteen stays in use, so the space freed
  // around it lies between blocks in use, where glibc keeps it resident by itself.
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kBlocks = 16384;  // 64 MiB
  constexpr std::size_t kKeepEvery = 16;
  std::vector<char*> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    char* b = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(b, nullptr);
    std::memset(b, 1, kBlock);  // resident
    blocks.push_back(b);
  }
  std::vector<char*> kept;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    if (i % kKeepEvery == kKeepEvery - 1) {
      kept.push_back(blocks[i]);
    } else {
      std::free(blocks[i]);
    }
  }
  const std::size_t before = resident_bytes();

  vyk::platform::return_free_memory_to_the_system();

  // Most of the 60 MiB freed goes: all but the pages that free chunks share with blocks in use.
  const std::size_t after = resident_bytes();
  EXPECT_LT(after + kBlock * kBlocks / 2, before)
      << "resident before " << before << ", after " << after;
  for (char* b : kept) std::free(b);
}

}  // namespace
