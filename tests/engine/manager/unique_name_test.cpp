#include "engine/manager/unique_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "engine/transfer/file_names.h"
#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

using test::TempDir;

constexpr NameCase kExact = NameCase::Exact;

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
    EXPECT_EQ(names.taken("/d", c.candidate, kExact), c.taken) << c.candidate;
    EXPECT_FALSE(names.taken("/other", c.candidate, kExact)) << c.candidate;
  }
  // A download's own names are not taken for itself (a move to its own part name is the disk's
  // business).
  EXPECT_FALSE(names.taken("/d", "x", kExact, 1));
  EXPECT_TRUE(names.taken("/d", "x", kExact, 2));

  // A download that moves lets its old target go.
  names.hold(1, "/e", "x.vykpart");
  EXPECT_FALSE(names.taken("/d", "x", kExact));
  EXPECT_TRUE(names.taken("/e", "x", kExact));
  names.release(1);
  EXPECT_FALSE(names.taken("/e", "x", kExact));
  EXPECT_EQ(names.size(), 2u);
}

TEST(ReservedNames, TwoDownloadsMayOwnOneTarget) {
  ReservedNames names;
  names.hold(1, "/d", "a.zip");
  names.hold(2, "/d", "a.zip");
  names.release(1);
  EXPECT_TRUE(names.taken("/d", "a.zip", kExact));
  EXPECT_FALSE(names.taken("/d", "a.zip", kExact, 2));
  names.release(2);
  EXPECT_FALSE(names.taken("/d", "a.zip", kExact));
}

TEST(ReservedNames, PathsAreComparedByTheirComponents) {
  EXPECT_TRUE(same_path_text("/d/x/a.zip", "/d//x/./a.zip"));
  EXPECT_TRUE(same_path_text("/d/x/a.zip", "\\d\\x\\a.zip"));
  EXPECT_FALSE(same_path_text("/d/x/a.zip", "d/x/a.zip"));
  EXPECT_FALSE(same_path_text("/d/x/a.zip", "/d/x/A.zip"));

  ReservedNames names;
  names.hold(1, "/d/x", "a.zip");
  for (const char* same : {"/d/x", "/d//x/.", "\\d\\x", "/d/x/"}) {
    EXPECT_TRUE(names.taken(same, "a.zip", kExact)) << same;
  }
  for (const char* other : {"d/x", "/d/X", "/d", "/d/xa"}) {
    EXPECT_FALSE(names.taken(other, "a.zip", kExact)) << other;
  }
  names.hold(2, "/", "r.bin");
  EXPECT_TRUE(names.taken("//", "r.bin", kExact));
  EXPECT_TRUE(names.taken("/", "r.bin.vykpart", kExact));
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
    const auto n = names.first_unowned("/d", c.name, 1, kExact);
    ASSERT_TRUE(n.has_value()) << c.name;
    EXPECT_EQ(numbered_file_name(c.name, *n), c.second) << c.name;
  }
}

TEST(ReservedNames, ASearchGoesOnFromWhereTheLastOneFoundRoomUntilANumberIsFreed) {
  ReservedNames names;
  std::uint64_t id = 0;
  // Ten adds of one name, each holding what it found.
  for (std::uint64_t want = 1; want <= 10; ++want) {
    const auto n = names.first_unowned("/d", "f.bin", 1, kExact);
    ASSERT_EQ(n, want);
    names.hold(++id, "/d", numbered_file_name("f.bin", *n));
    names.note_number("/d", "f.bin", *n);
  }
  // A number taken elsewhere (on disk, say) and passed over is not searched again.
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 12, kExact), 12u);
  names.hold(++id, "/d", "f (12).bin");
  names.note_number("/d", "f.bin", 12);
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1, kExact), 13u);

  // Freed numbers are found again, the lowest first; the name itself before any number.
  names.release(7);  // f (7).bin
  names.release(4);  // f (4).bin
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1, kExact), 4u);
  names.release(1);  // f.bin
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1, kExact), 1u);
  // A move frees its old number as a release does.
  names.hold(1, "/d", "f.bin");
  names.hold(4, "/d", "f (4).bin");
  names.hold(7, "/d", "f (7).bin");
  names.note_number("/d", "f.bin", 13);
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1, kExact), 14u);
  names.hold(5, "/e", "h.bin");  // was f (5).bin
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1, kExact), 5u);

  // Each folder and name keeps its own.
  EXPECT_EQ(names.first_unowned("/e", "f.bin", 1, kExact), 1u);
  EXPECT_EQ(names.first_unowned("/d", "F.bin", 1, kExact), 1u);
}

TEST(ReservedNames, TheSearchEndsWhenEveryNumberIsTaken) {
  ReservedNames names;
  for (std::uint64_t n = 1; n <= kMaxNumberedName; ++n) {
    names.hold(n, "/d", numbered_file_name("f.bin", n));
  }
  EXPECT_EQ(names.first_unowned("/d", "g.bin", 1, kExact), 1u);
  EXPECT_FALSE(names.first_unowned("/d", "f.bin", 1, kExact).has_value());
  names.release(kMaxNumberedName);
  EXPECT_EQ(names.first_unowned("/d", "f.bin", 1, kExact), kMaxNumberedName);
}

// A name that is itself a numbered form goes on from its number; any other name, a user's own
// "(1)" or "(02)" among them, is numbered as a whole.
TEST(NumberedNames, ANumberedNameGoesOnFromItsNumberAndNoOtherNameIsTakenForOne) {
  struct Case {
    const char* name;
    const char* second;  // candidate 2
    const char* third;   // candidate 3
  };
  const Case cases[] = {
      {"storm0", "storm0 (2)", "storm0 (3)"},
      {"storm0 (2)", "storm0 (3)", "storm0 (4)"},
      {"report (2).pdf", "report (3).pdf", "report (4).pdf"},
      {"report (9).pdf", "report (10).pdf", "report (11).pdf"},
      {"a.tar (2).gz", "a.tar (3).gz", "a.tar (4).gz"},
      {".bashrc (2)", ".bashrc (3)", ".bashrc (4)"},
      {"x (2) (3).bin", "x (2) (4).bin", "x (2) (5).bin"},
      // Not a number the search makes: numbered as a whole.
      {"x (1).bin", "x (1) (2).bin", "x (1) (3).bin"},
      {"x (02).bin", "x (02) (2).bin", "x (02) (3).bin"},
      {"x(2).bin", "x(2) (2).bin", "x(2) (3).bin"},
      {"x ( 2).bin", "x ( 2) (2).bin", "x ( 2) (3).bin"},
      {"x (2)a.bin", "x (2)a (2).bin", "x (2)a (3).bin"},
      {"a (2).tar.gz", "a (2).tar (2).gz", "a (2).tar (3).gz"},
      {" (2).bin", " (2) (2).bin", " (2) (3).bin"},
      {"x (99999999999999999999).bin", "x (99999999999999999999) (2).bin",
       "x (99999999999999999999) (3).bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_file_name(c.name, 1), c.name);
    EXPECT_EQ(numbered_file_name(c.name, 2), c.second) << c.name;
    EXPECT_EQ(numbered_file_name(c.name, 3), c.third) << c.name;
  }
}

// Whatever the name, its candidates are all different, none stacks a second number onto a number
// the search made, and each later candidate of a numbered name is a candidate of its base too.
TEST(NumberedNames, CandidatesNeverStackNumbers) {
  const char* stems[] = {"a", "storm0", ".x", "a.b", "v (1)", "w (2)", "q (10)", "z (2) (3)", ""};
  const char* exts[] = {"", ".bin", ".tar.gz", ".", " (2)"};
  for (const char* stem : stems) {
    for (const char* ext : exts) {
      const std::string name = std::string(stem) + ext;
      if (name.empty()) continue;
      std::set<std::string> seen;
      for (std::uint64_t n = 1; n <= 30; ++n) {
        const std::string candidate = numbered_file_name(name, n);
        EXPECT_TRUE(seen.insert(candidate).second) << name << " " << n;
        if (n < 2) continue;
        const auto parts = numbered_name_parts(candidate);
        ASSERT_TRUE(parts.has_value()) << candidate;
        // The number is added once: the base is the name, or what the name was numbered from.
        const auto own = numbered_name_parts(name);
        EXPECT_EQ(parts->base, own ? own->base : name) << name << " " << n;
      }
    }
  }
}

// "storm0", "storm0 (2)" and "storm0 (3)" are owned: a search for "storm0 (2)" (a download of
// that name fetched again) and one for "storm0" find the same next number, and a number let go is
// found again by both.
TEST(ReservedNames, ASearchForANumberedNameSharesItsBasesNumbers) {
  ReservedNames names;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    names.hold(n, "/d", numbered_file_name("storm0", n));
    names.note_number("/d", "storm0", n);
  }
  const auto again = names.first_unowned("/d", "storm0 (2)", 1, kExact);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(numbered_file_name("storm0 (2)", *again), "storm0 (4)");
  names.note_number("/d", "storm0 (2)", *again);
  names.hold(4, "/d", "storm0 (4)");
  EXPECT_EQ(numbered_file_name("storm0", *names.first_unowned("/d", "storm0", 1, kExact)),
            "storm0 (5)");
  names.release(3);  // storm0 (3)
  EXPECT_EQ(numbered_file_name("storm0 (2)", *names.first_unowned("/d", "storm0 (2)", 1, kExact)),
            "storm0 (3)");
  EXPECT_EQ(numbered_file_name("storm0", *names.first_unowned("/d", "storm0", 1, kExact)),
            "storm0 (3)");
}

// On a file system that folds letter case, names that fold alike are one name: a target, its
// temporary paths and a name as another's temporary path, in any case, and in Unicode's case
// folding; exactly compared folders keep them apart.
TEST(ReservedNames, NamesThatFoldAlikeAreOneNameWhereTheFolderFoldsCase) {
  ReservedNames names;
  names.hold(1, "/m/Docs", "Report.PDF");
  names.hold(2, "/m/Docs", "ÉTÉ.txt");
  names.hold(3, "/m/Docs", "Straße.bin");
  struct Case {
    const char* dir;
    const char* candidate;
    bool folded_taken;
    bool exact_taken;
  };
  const Case cases[] = {
      {"/m/Docs", "Report.PDF", true, true},
      {"/m/Docs", "report.pdf", true, false},
      {"/m/Docs", "REPORT.PDF.VYKPART", true, false},  // download 1's part file
      {"/m/Docs", "report.pdf.vykparts", true, false},
      {"/m/Docs", "Report.pdf.vykpart", true, false},
      {"/m/Docs", "été.txt", true, false},
      {"/m/Docs", "e\u0301te\u0301.txt", true, false},  // decomposed accents
      {"/m/Docs", "STRASSE.bin", true, false},
      {"/m/docs", "report.pdf", true, false},  // the folder on the same volume, in another case
      {"/m/Docs", "report2.pdf", false, false},
      {"/m/Other", "report.pdf", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names.taken(c.dir, c.candidate, NameCase::Folded), c.folded_taken) << c.candidate;
    EXPECT_EQ(names.taken(c.dir, c.candidate, kExact), c.exact_taken) << c.candidate;
  }
  EXPECT_FALSE(names.taken("/m/Docs", "report.pdf", NameCase::Folded, 1));

  // The free-name search under folding: the second "report.pdf" is "report (2).pdf".
  const auto n = names.first_unowned("/m/Docs", "report.pdf", 1, NameCase::Folded);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(numbered_file_name("report.pdf", *n), "report (2).pdf");
  EXPECT_EQ(names.first_unowned("/m/Docs", "report.pdf", 1, kExact), 1u);
  names.release(1);
  EXPECT_FALSE(names.taken("/m/Docs", "report.pdf", NameCase::Folded));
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
