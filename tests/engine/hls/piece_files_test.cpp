// The pieces folder: pieces written whole or not at all, and no link followed where the folder,
// a piece or anything inside the folder should be.

#include "engine/hls/piece_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::TempDir;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

std::ptrdiff_t entries(const fs::path& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

Result<void> write_piece(const PartsFolder& parts, std::string_view name, std::string_view text) {
  PieceWriter file = VYK_TRY(parts.begin(name));
  VYK_TRY_VOID(file.write(bytes(text)));
  return file.commit();
}

TEST(PieceFileName, PaddedToSixDigits) {
  EXPECT_EQ(piece_file_name(0), "000000.seg");
  EXPECT_EQ(piece_file_name(7), "000007.seg");
  EXPECT_EQ(piece_file_name(999999), "999999.seg");
  EXPECT_EQ(piece_file_name(1234567), "1234567.seg");
}

TEST(PieceWriter, WritesAWholeFileAndReplaces) {
  TempDir dir;
  const fs::path folder = dir.path() / "video.ts.vykparts";
  auto parts = PartsFolder::open(folder);
  ASSERT_TRUE(parts.ok()) << parts.error().to_string();
  EXPECT_TRUE(fs::is_directory(folder));

  {
    // Until its commit the piece has no name of its own: a reader finds no piece file.
    auto file = parts->begin(kInitFileName);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write(bytes("fir")).ok());
    ASSERT_TRUE(file->write(bytes("st")).ok());
    EXPECT_EQ(file->size(), 5u);
    EXPECT_EQ(parts->size_of(kInitFileName).value(), std::nullopt);
    ASSERT_TRUE(file->commit().ok());
  }
  EXPECT_EQ(read_file(folder / "init.seg"), "first");
  EXPECT_EQ(parts->size_of(kInitFileName).value(), 5u);
  EXPECT_EQ(entries(folder), 1);

  ASSERT_TRUE(write_piece(*parts, kInitFileName, "2nd").ok());
  EXPECT_EQ(read_file(folder / "init.seg"), "2nd");
  ASSERT_TRUE(write_piece(*parts, kInitFileName, "").ok());
  EXPECT_EQ(fs::file_size(folder / "init.seg"), 0u);
  EXPECT_EQ(entries(folder), 1);

  // An existing folder opens as it is.
  auto again = PartsFolder::open(folder);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size_of(kInitFileName).value(), 0u);
}

TEST(PieceWriter, AbandonedOrFailedLeavesNothing) {
  TempDir dir;
  auto parts = PartsFolder::open(dir.path() / "p.vykparts");
  ASSERT_TRUE(parts.ok());
  {
    auto file = parts->begin("000001.seg");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write(bytes("half a piece")).ok());
    EXPECT_EQ(entries(parts->path()), 1);  // its hidden temporary file
  }
  EXPECT_EQ(entries(parts->path()), 0);

  // The rename fails when the target is a non-empty folder; nothing of the attempt stays.
  fs::create_directories(parts->path() / "000002.seg" / "inside");
  auto r = write_piece(*parts, "000002.seg", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
  EXPECT_TRUE(r.error().to_string().starts_with("disk: "));
  EXPECT_TRUE(fs::is_directory(parts->path() / "000002.seg"));
  EXPECT_EQ(entries(parts->path()), 1);

  // A folder whose parent is missing cannot be made.
  auto missing = PartsFolder::open(dir.path() / "missing" / "p.vykparts");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().io_code(), std::errc::no_such_file_or_directory);
}

// Links planted where the folder or a piece should be are refused, each with a text that names
// the path; what they point to is neither read nor written.
TEST(PartsFolder, LinksAreRefusedNeverFollowed) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  test::write_file(outside / "000001.seg", "someone else's");

  const fs::path linked = dir.path() / "linked.ts.vykparts";
  fs::create_directory_symlink(outside, linked);
  auto refused = PartsFolder::open(linked);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            "disk: " + linked.string() + " is a symbolic link, which a download never follows");
  const fs::path dangling = dir.path() / "dangling.ts.vykparts";
  fs::create_directory_symlink(dir.path() / "nowhere", dangling);
  ASSERT_FALSE(PartsFolder::open(dangling).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

  const fs::path file = dir.path() / "file.ts.vykparts";
  test::write_file(file, "x");
  auto not_folder = PartsFolder::open(file);
  ASSERT_FALSE(not_folder.ok());
  EXPECT_EQ(not_folder.error().to_string(), "disk: " + file.string() + " is not a folder");

  auto parts = PartsFolder::open(dir.path() / "video.ts.vykparts");
  ASSERT_TRUE(parts.ok());
  fs::create_symlink(outside / "000001.seg", parts->path() / "000001.seg");
  fs::create_directory(parts->path() / "000002.seg");
  const std::string link_text = "disk: " + (parts->path() / "000001.seg").string() +
                                " is a symbolic link, which a download never follows";
  auto size = parts->size_of("000001.seg");
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.error().to_string(), link_text);
  auto read = parts->open_for_read("000001.seg");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().to_string(), link_text);
  auto folder_piece = parts->size_of("000002.seg");
  ASSERT_FALSE(folder_piece.ok());
  EXPECT_EQ(folder_piece.error().to_string(),
            "disk: " + (parts->path() / "000002.seg").string() + " is not a regular file");

  // Writing a piece replaces the link itself, never the file it points to; removing one removes
  // the link.
  ASSERT_TRUE(write_piece(*parts, "000001.seg", "ours").ok());
  EXPECT_FALSE(fs::is_symlink(parts->path() / "000001.seg"));
  EXPECT_EQ(read_file(parts->path() / "000001.seg"), "ours");
  EXPECT_EQ(read_file(outside / "000001.seg"), "someone else's");
  fs::create_symlink(outside / "000001.seg", parts->path() / "000003.seg");
  ASSERT_TRUE(parts->remove("000003.seg").ok());
  EXPECT_EQ(read_file(outside / "000001.seg"), "someone else's");
}

// A pieces folder that another user owns (made at the name after the stream's own went, in a
// folder others can write) is refused with a text that names it: its owner could fill or swap the
// pieces. One of the program's user, or of root, is the stream's.
TEST(PartsFolder, AFolderOfAnotherUsersIsRefused) {
  TempDir dir;
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* name;
    uid_t owner;
    bool refused;
  };
  const Case cases[] = {
      {"theirs.ts.vykparts", kOtherUser, true},
      {"ours.ts.vykparts", ::geteuid(), false},
      {"roots.ts.vykparts", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir.path() / c.name;
    fs::create_directory(folder);
    if (::chown(folder.c_str(), c.owner, c.owner) != 0) {
      GTEST_SKIP() << "files cannot be given to another user here";
    }
    auto parts = PartsFolder::open(folder);
    if (!c.refused) {
      EXPECT_TRUE(parts.ok()) << parts.error().to_string();
      continue;
    }
    ASSERT_FALSE(parts.ok());
    EXPECT_EQ(parts.error().to_string(),
              "disk: " + folder.string() +
                  " is a folder of another user's, who could change or replace what is saved in "
                  "it: a download's files are never saved there (move or delete it, then start "
                  "the download again)");
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

TEST(RemovePartsDir, RemovesEverythingAndNoLinkedFolder) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  dir.write("outside/keep/000000.seg", "someone else's");

  const fs::path parts = dir.path() / "video.ts.vykparts";
  fs::create_directories(parts / "sub");
  test::write_file(parts / "000000.seg", "x");
  fs::create_directory_symlink(outside / "keep", parts / "linked");
  fs::create_directory_symlink(outside / "keep", parts / "sub" / "linked");
  ASSERT_TRUE(remove_parts_dir(parts).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(parts)));
  EXPECT_TRUE(remove_parts_dir(parts).ok());

  // A link at the folder's own name goes, and what it points to stays.
  fs::create_directory_symlink(outside / "keep", parts);
  ASSERT_TRUE(remove_parts_dir(parts).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(parts)));
  EXPECT_EQ(read_file(outside / "keep" / "000000.seg"), "someone else's");
}

}  // namespace
}  // namespace vyk
