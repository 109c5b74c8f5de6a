#include "platform/name_case.h"

#include <gtest/gtest.h>

#include "tests/support/private_volume.h"
#include "tests/support/temp_dir.h"

namespace vyk::platform {
namespace {

using test::PrivateVolume;

struct VolumeCase {
  PrivateVolume::Kind kind;
  const char* label;
  bool folds;
};

// FAT and exFAT (here through FUSE, where the kernel's answer says nothing and the folder is
// asked) fold letter case; tmpfs does not. A folder that does not exist yet answers for its
// volume; the volume is asked through a name it holds, or, when empty, through a probe file that
// is gone again afterwards.
TEST(NameCase, EachVolumeSaysWhetherItFoldsLetterCase) {
  const VolumeCase cases[] = {
      {PrivateVolume::Kind::Vfat, "vfat", true},
      {PrivateVolume::Kind::Exfat, "exfat", true},
      {PrivateVolume::Kind::Tmpfs, "tmpfs", false},
  };
  std::string not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      PrivateVolume empty(c.kind);
      if (!empty.ready()) {
        not_run += std::string(c.label) + ": " + empty.why_not() + "\n";
        continue;
      }
      EXPECT_EQ(folds_name_case(empty.path() / "not" / "made"), c.folds);
      EXPECT_EQ(folds_name_case(empty.path()), c.folds);
      EXPECT_TRUE(test::entries_of(empty.path()).empty());
    }
    PrivateVolume holding(c.kind);
    ASSERT_TRUE(holding.ready()) << holding.why_not();
    test::write_file(holding.path() / "Some Name.txt", "x");
    EXPECT_EQ(folds_name_case(holding.path()), c.folds);
    EXPECT_EQ(test::entries_of(holding.path()), std::vector<std::string>{"Some Name.txt"});
  }
  // Where mount namespaces are not allowed (or a file system's programs are missing).
  if (!not_run.empty()) GTEST_SKIP() << not_run;
}

TEST(NameCase, AnOrdinaryFolderTellsNamesApart) {
  test::TempDir dir;
  EXPECT_FALSE(folds_name_case(dir.path()));
  EXPECT_FALSE(folds_name_case(dir.path() / "missing" / "deeper"));
}

}  // namespace
}  // namespace vyk::platform
