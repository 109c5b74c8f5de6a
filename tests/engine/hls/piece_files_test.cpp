#include "engine/hls/piece_files.h"

#include <sys/stat.h>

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

TEST(PieceFileName, PaddedToSixDigits) {
  EXPECT_EQ(piece_file_name(0), "000000.seg");
  EXPECT_EQ(piece_file_name(7), "000007.seg");
  EXPECT_EQ(piece_file_name(999999), "999999.seg");
  EXPECT_EQ(piece_file_name(1234567), "1234567.seg");
}

TEST(WritePieceFile, WritesAWholeFileAndReplaces) {
  TempDir dir;
  const fs::path target = dir.path() / "init.seg";
  ASSERT_TRUE(write_piece_file(target, bytes("first")).ok());
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(write_piece_file(target, bytes("2nd")).ok());
  EXPECT_EQ(read_file(target), "2nd");
  ASSERT_TRUE(write_piece_file(target, {}).ok());
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(WritePieceFile, FailureIsIoAndLeavesNoTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "missing-folder" / "000001.seg";
  auto r = write_piece_file(target, bytes("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
  EXPECT_TRUE(r.error().to_string().starts_with("disk: "));
  EXPECT_FALSE(fs::exists(target));

  // The rename fails when the target is a non-empty folder; nothing of the attempt stays.
  const fs::path blocked = dir.path() / "000002.seg";
  fs::create_directories(blocked / "inside");
  r = write_piece_file(blocked, bytes("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RemovePartsDir, RemovesEverything) {
  TempDir dir;
  const fs::path parts = dir.path() / "video.ts.vykparts";
  fs::create_directories(parts / "sub");
  test::write_file(parts / "000000.seg", "x");
  ASSERT_TRUE(remove_parts_dir(parts).ok());
  EXPECT_FALSE(fs::exists(parts));
  EXPECT_TRUE(remove_parts_dir(parts).ok());
}

}  // namespace
}  // namespace vyk
