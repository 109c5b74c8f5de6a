#include "engine/core/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

mode_t rights_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(ReadFileBounded, ReadsRegularFilesWithinTheBoundAndRefusesEverythingElse) {
  TempDir dir;
  dir.write("four", "abcd");
  dir.write("empty", "");
  dir.write("big", std::string(1024 * 1024 + 1, 'b'));
  fs::create_directory(dir.path() / "folder");
  // A FIFO nobody writes to: a plain open for reading would wait for a writer forever.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "four", dir.path() / "link");

  struct Case {
    const char* name;
    std::uint64_t max;
    std::optional<std::string> content;  // none: an error with `err` and `text`
    int err = 0;
    const char* text = "";
    bool refusal = false;  // one of the reader's own refusals, not the system's error
    Links links = Links::Follow;
  };
  const Case cases[] = {
      {"four", 4, "abcd"},
      {"four", 100, "abcd"},
      {"empty", 0, ""},
      {"link", 4, "abcd"},
      {"four", 3, std::nullopt, EFBIG, "file is larger than 3 bytes", true},
      {"big", 1024 * 1024, std::nullopt, EFBIG, "file is larger than 1 MiB", true},
      {"folder", 100, std::nullopt, EINVAL, "not a regular file", true},
      {"fifo", 100, std::nullopt, EINVAL, "not a regular file", true},
      {"missing", 100, std::nullopt, ENOENT, "No such file or directory"},
      {"link", 4, std::nullopt, ELOOP, "Too many levels of symbolic links", false, Links::Refuse},
      {"four", 4, "abcd", 0, "", false, Links::Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " max " + std::to_string(c.max));
    auto read = read_file_bounded(dir.path() / c.name, c.max, c.links);
    if (c.content) {
      ASSERT_TRUE(read.ok()) << read.error().to_string();
      EXPECT_EQ(*read, *c.content);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().kind(), EngineError::Kind::Io);
      EXPECT_EQ(read.error().io_code().value(), c.err);
      EXPECT_EQ(read.error().text(), c.text);
      EXPECT_EQ(is_bounded_read_refusal(read.error()), c.refusal);
    }
  }
  // The system's own EINVAL or EFBIG is no refusal of the reader's.
  EXPECT_FALSE(is_bounded_read_refusal(EngineError::io_from_errno(EINVAL)));
  EXPECT_FALSE(is_bounded_read_refusal(EngineError::io_from_errno(EFBIG)));
}

TEST(WriteFileAtomic, ReplacesTheTargetThroughItsTemporarySibling) {
  TempDir dir;
  const fs::path target = dir.write("links.txt", "old");
  // A temporary file left by a failed write is truncated, not appended to.
  dir.write("links.txt.tmp", "a much longer stale leftover");

  ASSERT_TRUE(write_file_atomic(target, std::string_view("new")).ok());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "links.txt.tmp"));

  const fs::path named_temp = dir.path() / "settings.tmp";
  ASSERT_TRUE(write_file_atomic(target, std::string_view(""), {.temp = named_temp}).ok());
  EXPECT_EQ(read_file(target), "");
  EXPECT_FALSE(fs::exists(named_temp));
}

TEST(WriteFileAtomic, NeverGivesTheFileMoreRightsThanAsked) {
  TempDir dir;
  const fs::path target = dir.path() / "state.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("1"), {.mode = 0600}).ok());
  EXPECT_EQ(rights_of(target), 0600u);

  // A leftover temporary file readable by everyone would carry its rights over with the rename.
  const fs::path temp = dir.write("state.json.tmp", "stale");
  ASSERT_EQ(::chmod(temp.c_str(), 0666), 0);
  ASSERT_TRUE(write_file_atomic(target, std::string_view("2"), {.mode = 0600}).ok());
  EXPECT_EQ(rights_of(target), 0600u);
  EXPECT_EQ(read_file(target), "2");
}

TEST(WriteFileAtomic, AFailureLeavesTheOldTargetWhole) {
  TempDir dir;
  const fs::path target = dir.write("kept.txt", "old");
  // The temporary file cannot be created inside a folder that does not exist.
  auto r = write_file_atomic(target, std::string_view("new"),
                             {.temp = dir.path() / "missing" / "kept.tmp"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(read_file(target), "old");

  // The rename fails onto a folder that is not empty; the bytes stay in the temporary file.
  fs::create_directories(dir.path() / "busy" / "inside");
  r = write_file_atomic(dir.path() / "busy", std::string_view("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "busy"));
  EXPECT_EQ(read_file(dir.path() / "busy.tmp"), "x");
}

// For files of the user's: a fixed temporary name could be one of theirs, and their file's rights
// are theirs.
TEST(WriteFileAtomic, AUniqueTemporaryFileTouchesNoOtherFileAndGoesOnFailure) {
  TempDir dir;
  const AtomicWriteOptions users_file{.keep_target_mode = true, .unique_temp = true};
  const fs::path mine = dir.write("links.txt.tmp", "the user's own file");
  const fs::path target = dir.write("links.txt", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  ASSERT_TRUE(write_file_atomic(target, std::string_view("new"), users_file).ok());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(rights_of(target), 0604u);
  EXPECT_EQ(read_file(mine), "the user's own file");

  // A new file gets what the umask leaves.
  const mode_t old_mask = ::umask(027);
  const auto fresh = write_file_atomic(dir.path() / "new.txt", std::string_view("x"), users_file);
  ::umask(old_mask);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(rights_of(dir.path() / "new.txt"), 0640u);

  // The rename fails onto a folder that is not empty; nothing of the attempt stays.
  fs::create_directories(dir.path() / "busy" / "inside");
  ASSERT_FALSE(write_file_atomic(dir.path() / "busy", std::string_view("x"), users_file).ok());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "links.txt", "links.txt.tmp", "new.txt"}));
}

}  // namespace
}  // namespace vyk
