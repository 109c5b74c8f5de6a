#include "engine/manager/unique_name.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

using test::TempDir;

void touch(const std::filesystem::path& p) {
  std::ofstream(p) << "x";
}

TEST(UniqueName, FreeNameIsKept) {
  TempDir dir;
  EXPECT_EQ(unique_file_name({}, dir.path(), "a.zip"), "a.zip");
}

TEST(UniqueName, FilesOnDiskAndTemporaryFilesTakeTheName) {
  TempDir dir;
  touch(dir.path() / "a.zip");
  EXPECT_EQ(unique_file_name({}, dir.path(), "a.zip"), "a (2).zip");
  // An abandoned temporary file of the next candidate takes that one too.
  touch(dir.path() / "a (2).zip.vykpart");
  EXPECT_EQ(unique_file_name({}, dir.path(), "a.zip"), "a (3).zip");
  // A pieces folder of a stream lies beside its target like the temporary file does; it is not
  // one of the reserved forms, so it does not take the plain name on its own.
  std::filesystem::create_directory(dir.path() / "v.ts.vykparts");
  EXPECT_EQ(unique_file_name({}, dir.path(), "v.ts"), "v.ts");
}

TEST(UniqueName, ReservedPathsOfOtherDownloads) {
  TempDir dir;
  ReservedPaths reserved;
  reserve_download_paths(reserved, dir.path().string(), "name.ext");
  EXPECT_EQ(unique_file_name(reserved, dir.path(), "name.ext"), "name (2).ext");
  reserve_download_paths(reserved, dir.path().string(), "name (2).ext");
  EXPECT_EQ(unique_file_name(reserved, dir.path(), "name.ext"), "name (3).ext");
  // Letter case counts in the reserved paths.
  EXPECT_EQ(unique_file_name(reserved, dir.path(), "NAME.EXT"), "NAME.EXT");
  // A reserved temporary path only reserves itself.
  ReservedPaths other;
  reserve_download_paths(other, dir.path().string(), "b");
  EXPECT_EQ(unique_file_name(other, dir.path(), "b.vykpart"), "b (2).vykpart");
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
    EXPECT_EQ(unique_file_name({}, dir.path(), c.name), c.second) << c.name;
  }
}

TEST(UniqueName, PathTextComparison) {
  EXPECT_TRUE(same_path_text("/d/x/a.zip", "/d//x/./a.zip"));
  EXPECT_TRUE(same_path_text("/d/x/a.zip", "\\d\\x\\a.zip"));
  EXPECT_FALSE(same_path_text("/d/x/a.zip", "d/x/a.zip"));
  EXPECT_FALSE(same_path_text("/d/x/a.zip", "/d/x/A.zip"));
}

}  // namespace
}  // namespace vyk
