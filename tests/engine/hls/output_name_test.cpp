/*
 * Checks how claim_stream_name picks a free output name in a folder and reserves it by creating a
 * folder beside it, the name plus ".vykparts". That folder is what a later or simultaneous claim
 * runs into, so a successful claim changes the disk as well as returning a name. The fixture gives
 * every test its own temporary directory, and the failing cases check the kind of the returned
 * error.
 */
#include "engine/hls/output_name.h"

#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/transfer/file_names.h"
#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

class OutputName : public ::testing::Test {
 protected:
  test::TempDir temp_;
  // Members are initialised in declaration order, so this has to stay below temp_, whose path it
  // reads.
  const fs::path dir_ = temp_.path();
};

TEST_F(OutputName, TakenByFilesTemporaryNamesOrOtherDownloads) {
  struct Case {
    const char* name;
    // An entry ending in a slash is created as a folder, the others as one-byte files.
    std::vector<std::string> on_disk;
    std::set<std::string> held;
    const char* wanted;
    const char* claimed;
  } cases[] = {
      {"free", {}, {}, "video.ts", "video.ts"},
      {"finished file", {"video.ts"}, {}, "video.ts", "video (2).ts"},
      {"HTTP temporary file", {"video.ts.vykpart"}, {}, "video.ts", "video (2).ts"},
      {"another stream's pieces", {"video.ts.vykparts/"}, {}, "video.ts", "video (2).ts"},
      {"other downloads",
       {"video (3).ts"},
       {"video.ts", "video (2).ts"},
       "video.ts",
       "video (4).ts"},
      {"no extension", {"README"}, {}, "README", "README (2)"},
      {"leading dot", {".hidden"}, {}, ".hidden", ".hidden (2)"},
  };
  for (const auto& c : cases) {
    const fs::path dir = dir_ / c.name;
    fs::create_directories(dir);
    for (const auto& entry : c.on_disk) {
      if (entry.ends_with('/')) {
        fs::create_directories(dir / entry);
      } else {
        std::ofstream(dir / entry) << "x";
      }
    }
    // The callback must be asked about the very folder being claimed in. In "other downloads" it
    // reports video.ts and video (2).ts as taken and the disk holds video (3).ts, so the first
    // free number is 4.
    auto held = [&](const std::string& save_dir, const std::string& file_name) {
      EXPECT_EQ(save_dir, dir.string());
      return c.held.contains(file_name);
    };
    auto got = claim_stream_name(dir, c.wanted, held);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got.value(), c.claimed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / (got.value() + ".vykparts"))) << c.name;
  }
}

TEST_F(OutputName, ConcurrentClaimsNeverShareAFolder) {
  constexpr int kJobs = 8;
  std::vector<std::string> names(kJobs);
  std::vector<std::thread> threads;
  for (int i = 0; i < kJobs; ++i) {
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed;
    // i is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] {
      auto got = claim_stream_name(dir_, "video.ts", {});
      names[i] = got.ok() ? got.value() : "error";
    });
  }
  for (auto& t : threads) t.join();
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kJobs));
  EXPECT_TRUE(distinct.contains("video.ts"));
  EXPECT_FALSE(distinct.contains("error"));
}

TEST_F(OutputName, LongestNamesStillFitWithTheirSuffixes) {
  // A sanitised name at the engine's limit, with the stream's extension added, and one of
  // two-byte characters whose cut must not split a character.
  const std::string plain = std::string(kMaxFileNameBytes, 'a') + ".ts";
  std::string persian;
  while (persian.size() + 2 <= kMaxFileNameBytes) persian += "\xd9\x88";  // "و"
  persian += ".ts";
  for (const std::string& wanted : {plain, persian}) {
    auto first = claim_stream_name(dir_, wanted, {});
    auto second = claim_stream_name(dir_, wanted, {});
    ASSERT_TRUE(first.ok() && second.ok()) << (first.ok() ? second : first).error().to_string();
    for (const std::string& name : {*first, *second}) {
      EXPECT_TRUE(name.ends_with(".ts")) << name;
      // 255 bytes is the usual limit for one file name. The suffix takes 9 of them, which leaves
      // 246 for the name itself, counter included.
      EXPECT_LE((name + ".vykparts").size(), 255u) << name;
      EXPECT_TRUE(fs::is_directory(dir_ / (name + ".vykparts"))) << name;
    }
    EXPECT_LE(first->size(), kMaxFileNameBytes);
    EXPECT_NE(*first, *second);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
}

TEST_F(OutputName, FolderThatCannotBeWrittenIsIo) {
  auto got = claim_stream_name(dir_ / "missing", "video.ts", {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), EngineError::Kind::Io);
}

TEST_F(OutputName, NamesThatCannotBeLookedAtEndInAnError) {
  // Every look at a name inside this folder fails (the path would pass the system's length
  // limit), the way it does in a folder without search permission; the claim must end with the
  // folder's error instead of counting every name as taken and trying the next one for good.
  fs::path deep = dir_;
  while (deep.string().size() < 3800) deep /= std::string(200, 'd');
  // The loop ends between 3800 and 4000 bytes, and this part brings the path to about 4000. That
  // still fits Linux's 4096-byte path limit, so the folder can be made, but adding a 153-byte name
  // goes past it.
  deep /= std::string(4000 - deep.string().size(), 'e');
  fs::create_directories(deep);
  auto got = claim_stream_name(deep, std::string(150, 'v') + ".ts", {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), EngineError::Kind::Io);
}

}  // namespace
}  // namespace vyk
