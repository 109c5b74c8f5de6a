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

TEST(ReservedNames, ANameIsTakenByATargetAndByTheTemporaryPathsOnEitherSide) {
  // Downloads own their targets; a candidate is taken when it is one of them, when it is one of
  // their temporary paths, or when its own temporary path is one of them.
  ReservedNames names;
  names.hold(1, "/d", "x.vykpart");
  names.hold(2, "/d", "y");
  names.hold(3, "/d", "v.ts");
  struct Case {
    const char* candidate;
    bool taken;
  };
  const Case cases[] = {
      {"x.vykpart", true},           // the target itself
      {"x", true},                   // its part file would be download 1's finished file
      {"x.vykpart.vykpart", true},   // download 1's own part file
      {"x.vykpart.vykparts", true},  // download 1's pieces folder, were it a stream
      {"y.vykpart", true},           // download 2's part file
      {"y.vykparts", true},          // download 2's pieces folder
      {"v.ts.vykparts", true},       // download 3's pieces folder
      {"y.vykpart.vykpart", false},  // nobody's: y's part file's part file
      {"x.vykparts", false},         // x.vykparts's files are x.vykparts.vykpart(s)
      {"Y", false},                  // letter case counts
      {"vykpart", false},
      {".vykpart", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names.taken("/d", c.candidate), c.taken) << c.candidate;
    EXPECT_FALSE(names.taken("/other", c.candidate)) << c.candidate;
  }
  // A download's own names are not taken for itself (a move to its own part name is the disk's
  // business).
  EXPECT_FALSE(names.taken("/d", "x", 1));
  EXPECT_TRUE(names.taken("/d", "x", 2));

  // A download that moves lets its old target go.
  names.hold(1, "/e", "x.vykpart");
  EXPECT_FALSE(names.taken("/d", "x"));
  EXPECT_TRUE(names.taken("/e", "x"));
  names.release(1);
  EXPECT_FALSE(names.taken("/e", "x"));
  EXPECT_EQ(names.size(), 2u);
}

TEST(ReservedNames, TwoDownloadsMayOwnOneTarget) {
  ReservedNames names;
  names.hold(1, "/d", "a.zip");
  names.hold(2, "/d", "a.zip");
  names.release(1);
  EXPECT_TRUE(names.taken("/d", "a.zip"));
  EXPECT_FALSE(names.taken("/d", "a.zip", 2));
  names.release(2);
  EXPECT_FALSE(names.taken("/d", "a.zip"));
}

TEST(ReservedNames, PathsAreComparedByTheirComponents) {
  EXPECT_TRUE(same_path_text("/d/x/a.zip", "/d//x/./a.zip"));
  EXPECT_TRUE(same_path_text("/d/x/a.zip", "\\d\\x\\a.zip"));
  EXPECT_FALSE(same_path_text("/d/x/a.zip", "d/x/a.zip"));
  EXPECT_FALSE(same_path_text("/d/x/a.zip", "/d/x/A.zip"));

  ReservedNames names;
  names.hold(1, "/d/x", "a.zip");
  for (const char* same : {"/d/x", "/d//x/.", "\\d\\x", "/d/x/"}) {
    EXPECT_TRUE(names.taken(same, "a.zip")) << same;
  }
  for (const char* other : {"d/x", "/d/X", "/d", "/d/xa"}) {
    EXPECT_FALSE(names.taken(other, "a.zip")) << other;
  }
  names.hold(2, "/", "r.bin");
  EXPECT_TRUE(names.taken("//", "r.bin"));
  EXPECT_TRUE(names.taken("/", "r.bin.vykpart"));
}

TEST(ReservedNames, NumberedNamesSplitStemAndExtension) {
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
    ReservedNames names;
    names.hold(1, "/d", c.name);
    const auto n = names.first_unowned("/d", c.name, 1);
    ASSERT_TRUE(n.has_value()) << c.name;
    EXPECT_EQ(numbered_file_name(c.name, *n), c.second) << c.name;
  }
}

TEST(ReservedNames, ASearchGoesOnFromWhereTheLastOneFoundRoomUntilANumberIsFreed) {
  ReservedNames names;
  std::uint64_t id = 0;
  // Ten adds of one name, each holding what it found.
  for (std::uint64_t want = 1; want <= 10; ++want) {
    const auto n = names.first_unowned("/d", "f.bin", 1);
    ASSERT_EQ(n, want);
    names.hold(++id, "/d", numbered_file_name("f.bin", *n));
    names.note_number("/d", "f.bin", *n);
  }
  // A number taken elsewhere (on disk, say) and passed over is not searched again.
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 12), 12u);
  names.hold(++id, "/d", "f (12).bin");
  names.note_number("/d", "f.bin", 12);
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1), 13u);

  // Freed numbers are found again, the lowest first; the name itself before any number.
  names.release(7);  // f (7).bin
  names.release(4);  // f (4).bin
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1), 4u);
  names.release(1);  // f.bin
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1), 1u);
  // A move frees its old number as a release does.
  names.hold(1, "/d", "f.bin");
  names.hold(4, "/d", "f (4).bin");
  names.hold(7, "/d", "f (7).bin");
  names.note_number("/d", "f.bin", 13);
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1), 14u);
  names.hold(5, "/e", "h.bin");  // was f (5).bin
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1), 5u);

  // Each folder and name keeps its own.
  EXPECT_EQ(names.first_unowned("/e", "f.bin", 1), 1u);
  EXPECT_EQ(names.first_unowned("/d", "F.bin", 1), 1u);
}

TEST(ReservedNames, TheSearchEndsWhenEveryNumberIsTaken) {
  ReservedNames names;
  for (std::uint64_t n = 1; n <= kMaxNumberedName; ++n) {
    names.hold(n, "/d", numbered_file_name("f.bin", n));
  }
  EXPECT_EQ(names.first_unowned("/d", "g.bin", 1), 1u);
  EXPECT_FALSE(names.first_unowned("/d", "f.bin", 1).has_value());
  names.release(kMaxNumberedName);
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1), kMaxNumberedName);
}

TEST(UniqueName, FilesOnDiskTheirTemporaryFilesAndPiecesFoldersTakeTheName) {
  TempDir dir;
  EXPECT_FALSE(taken_on_disk(dir.path(), "a.zip"));
  touch(dir.path() / "a.zip");
  touch(dir.path() / "b.zip.vykpart");
  std::filesystem::create_directory(dir.path() / "v.ts.vykparts");
  std::filesystem::create_symlink("/nonexistent", dir.path() / "link");
  for (const char* name : {"a.zip", "b.zip", "v.ts", "link"}) {
    EXPECT_TRUE(taken_on_disk(dir.path(), name)) << name;
  }
  for (const char* name : {"a", "b.zip.vyk", "v", "c.zip"}) {
    EXPECT_FALSE(taken_on_disk(dir.path(), name)) << name;
  }
}

}  // namespace
}  // namespace vyk
