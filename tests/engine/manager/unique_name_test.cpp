#include "engine/manager/unique_name.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/transfer/file_names.h"
#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

using test::TempDir;

void touch(const std::filesystem::path& p) {
  std::ofstream(p) << "x";
}

std::string unique(const ReservedPaths& reserved, const std::filesystem::path& dir,
                   const std::string& name) {
  auto chosen = unique_file_name(reserved, dir, name);
  EXPECT_TRUE(chosen.ok()) << chosen.error().to_string();
  return chosen.ok() ? chosen.value() : "";
}

TEST(UniqueName, FreeNameIsKept) {
  TempDir dir;
  EXPECT_EQ(unique({}, dir.path(), "a.zip"), "a.zip");
}

TEST(UniqueName, FilesOnDiskAndTemporaryFilesTakeTheName) {
  TempDir dir;
  touch(dir.path() / "a.zip");
  EXPECT_EQ(unique({}, dir.path(), "a.zip"), "a (2).zip");
  // An abandoned temporary file of the next candidate takes that one too.
  touch(dir.path() / "a (2).zip.vykpart");
  EXPECT_EQ(unique({}, dir.path(), "a.zip"), "a (3).zip");
  // A pieces folder of a stream lies beside its target like the temporary file does; it is not
  // one of the reserved forms, so it does not take the plain name on its own.
  std::filesystem::create_directory(dir.path() / "v.ts.vykparts");
  EXPECT_EQ(unique({}, dir.path(), "v.ts"), "v.ts");
}

TEST(UniqueName, ReservedPathsOfOtherDownloads) {
  TempDir dir;
  ReservedPaths reserved;
  reserve_download_paths(reserved, dir.path().string(), "name.ext");
  EXPECT_EQ(unique(reserved, dir.path(), "name.ext"), "name (2).ext");
  reserve_download_paths(reserved, dir.path().string(), "name (2).ext");
  EXPECT_EQ(unique(reserved, dir.path(), "name.ext"), "name (3).ext");
  // Letter case counts in the reserved paths.
  EXPECT_EQ(unique(reserved, dir.path(), "NAME.EXT"), "NAME.EXT");
  // A reserved temporary path only reserves itself.
  ReservedPaths other;
  reserve_download_paths(other, dir.path().string(), "b");
  EXPECT_EQ(unique(other, dir.path(), "b.vykpart"), "b (2).vykpart");
}

TEST(UniqueName, StemAndExtension) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* second;
  };
  const Case cases[] = {
      {"a.tar.gz", "a.tar (2).gz"},
      {".profile", ".profile (2)"},
      {"README", "README (2)"},
      {"trailing.", "trailing (2)."},
  };
  for (const auto& c : cases) {
    touch(dir.path() / c.name);
    EXPECT_EQ(unique({}, dir.path(), c.name), c.second) << c.name;
  }
}

TEST(UniqueName, TheSearchEndsWithAClearErrorWhenEveryNumberIsTaken) {
  TempDir dir;
  // Every numbered name reserved by other downloads: nothing on disk is probed in vain for long.
  ReservedPaths reserved;
  for (std::uint64_t n = 1; n <= kMaxNumberedName; ++n) {
    reserve_download_paths(reserved, dir.path().string(), numbered_file_name("f.bin", n));
  }
  EXPECT_EQ(unique(reserved, dir.path(), "g.bin"), "g.bin");
  auto full = unique_file_name(reserved, dir.path(), "f.bin");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().to_string(), "no free file name for f.bin in " + dir.path().string());

  // A folder whose text holds a NUL: the system sees the existing folder before it, so every
  // candidate looks taken there. The search still ends.
  const std::string with_nul = dir.path().string() + std::string("\0x", 2);
  auto nul = unique_file_name({}, with_nul, "f.bin");
  ASSERT_FALSE(nul.ok());
}

TEST(UniqueName, PathTextComparison) {
  EXPECT_TRUE(same_path_text("/d/x/a.zip", "/d//x/./a.zip"));
  EXPECT_TRUE(same_path_text("/d/x/a.zip", "\\d\\x\\a.zip"));
  EXPECT_FALSE(same_path_text("/d/x/a.zip", "d/x/a.zip"));
  EXPECT_FALSE(same_path_text("/d/x/a.zip", "/d/x/A.zip"));

  // Reserved paths are looked up by the same comparison.
  ReservedPaths reserved;
  reserved.add("/d/x/a.zip");
  for (const char* same : {"/d/x/a.zip", "/d//x/./a.zip", "\\d\\x\\a.zip", "/d/x/a.zip/"}) {
    EXPECT_TRUE(reserved.contains(same)) << same;
  }
  for (const char* other : {"d/x/a.zip", "/d/x/A.zip", "/d/x", "/d/xa.zip"}) {
    EXPECT_FALSE(reserved.contains(other)) << other;
  }
}

}  // namespace
}  // namespace vyk
