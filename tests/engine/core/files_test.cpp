#include "engine/core/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using test::entries_of;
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

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNothingElse) {
  TempDir dir;
  const fs::path target = dir.write("links.txt", "old");
  // A file of the user's at a name a temporary file could have had.
  const fs::path mine = dir.write("links.txt.tmp", "the user's own file");
  ASSERT_TRUE(write_file_atomic(target, std::string_view("new")).ok());
  EXPECT_EQ(read_file(target), "new");
  ASSERT_TRUE(write_file_atomic(target, std::string_view("")).ok());
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(read_file(mine), "the user's own file");
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"links.txt", "links.txt.tmp"}));

  // A name as long as a file name may be still has a temporary sibling.
  const fs::path longest = dir.path() / std::string(NAME_MAX, 'n');
  ASSERT_TRUE(write_file_atomic(longest, std::string_view("x")).ok());
  EXPECT_EQ(read_file(longest), "x");
}

TEST(WriteFileAtomic, GivesTheFileTheRightsAskedLessTheUmask) {
  TempDir dir;
  const fs::path target = dir.path() / "state.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("1"), {.mode = 0600}).ok());
  EXPECT_EQ(rights_of(target), 0600u);
  // Rewriting a file that has wider rights gives it the rights asked.
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  ASSERT_TRUE(write_file_atomic(target, std::string_view("2"), {.mode = 0600}).ok());
  EXPECT_EQ(rights_of(target), 0600u);
  EXPECT_EQ(read_file(target), "2");

  const mode_t old_mask = ::umask(027);
  const auto fresh = write_file_atomic(dir.path() / "new.txt", std::string_view("x"));
  ::umask(old_mask);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(rights_of(dir.path() / "new.txt"), 0640u);
}

TEST(WriteFileAtomic, AFailureLeavesTheOldTargetWholeAndNoTemporaryFile) {
  TempDir dir;
  // The temporary file cannot be created inside a folder that does not exist.
  auto r = write_file_atomic(dir.path() / "missing" / "kept.txt", std::string_view("new"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(r.error().io_code(), std::errc::no_such_file_or_directory);

  // The rename fails onto a folder that is not empty, after the bytes were written.
  const fs::path target = dir.write("kept.txt", "old");
  fs::create_directories(dir.path() / "busy" / "inside");
  r = write_file_atomic(dir.path() / "busy", std::string_view("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "busy" / "inside"));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"busy", "kept.txt"}));
}

// For files of the user's: their rights are theirs.
TEST(WriteFileAtomic, AKeptModeStaysExactly) {
  TempDir dir;
  const fs::path target = dir.write("links.txt", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  ASSERT_TRUE(write_file_atomic(target, std::string_view("new"), {.keep_target_mode = true}).ok());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(rights_of(target), 0604u);
}

// A link planted beside the target, at any name a temporary file had or could have, or at the
// target's own name, is never opened: the file it points to keeps its bytes and rights, and the
// target becomes a file of its own.
TEST(WriteFileAtomic, APlantedLinkIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path victim = dir.write("victim", "someone else's file");
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  fs::create_directory(dir.path() / "data");
  const fs::path target = dir.path() / "data" / "state.json";
  for (const char* name : {"state.json.tmp", "state.tmp", "state.json"}) {
    fs::create_symlink(victim, dir.path() / "data" / name);
  }
  for (const bool keep : {false, true}) {
    ASSERT_TRUE(write_file_atomic(target, std::string_view("mine"),
                                  {.mode = 0600, .keep_target_mode = keep})
                    .ok());
    EXPECT_EQ(read_file(victim), "someone else's file");
    EXPECT_EQ(rights_of(victim), 0644u);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target), "mine");
    EXPECT_EQ(rights_of(target), 0600u);
  }
}

// The program's own file: a pipe at its name is refused and left, not replaced by a regular file;
// a file with a second name (a backup made of hard links) gets the new file under this name only.
TEST(WriteFileAtomic, AnOwnFileIsNeverPutInAPipesPlaceAndPartsFromItsOtherNames) {
  TempDir dir;
  const fs::path pipe = dir.path() / "state.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto refused = write_file_atomic(pipe, std::string_view("new"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Is a named pipe (FIFO), not a regular file");
  struct stat st {};
  ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"state.json"});

  const fs::path own = dir.write("settings.json", "old");
  fs::create_hard_link(own, dir.path() / "backup.json");
  ASSERT_TRUE(write_file_atomic(own, std::string_view("new")).ok());
  EXPECT_EQ(read_file(own), "new");
  EXPECT_EQ(read_file(dir.path() / "backup.json"), "old");
}

// Another program swaps a named pipe and a regular file at the name without pause, one rename
// each: whatever a write looked at before its rename, a pipe that is at the name when the rename
// comes is never replaced (its node would be gone), for the program's own files and for a file the
// user named alike. Each write either replaces the regular file or is refused.
TEST(WriteFileAtomic, APipeSwappedInAtTheNameIsNeverReplaced) {
  for (const WriteTarget whose : {WriteTarget::Own, WriteTarget::Named}) {
    SCOPED_TRACE(whose == WriteTarget::Own ? "own file" : "named file");
    TempDir dir;
    const fs::path target = dir.path() / "list.txt";
    const fs::path staged = dir.path() / "staged";
    ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0);
    // Held by a handle that sees it go: a pipe with no name left was replaced.
    const int pipe_fd = ::open(staged.c_str(), O_PATH | O_NOFOLLOW);
    ASSERT_GE(pipe_fd, 0);
    test::write_file(target, "plain");
    const auto pipe_gone = [pipe_fd] {
      struct stat st {};
      return ::fstat(pipe_fd, &st) != 0 || st.st_nlink == 0;
    };
    std::atomic<bool> done{false};
    std::thread other([&] {
      while (!done.load(std::memory_order_relaxed) && !pipe_gone()) {
        (void)::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
      }
    });
    int written = 0;
    for (int i = 0; i < 3000 && !pipe_gone(); ++i) {
      if (write_file_atomic(target, std::string_view("new"), {.target = whose}).ok()) ++written;
    }
    done = true;
    other.join();
    EXPECT_FALSE(pipe_gone()) << "after " << written << " writes";
    ::close(pipe_fd);
  }
}

// The folder rights of a folder that holds secrets.
TEST(PrivateFolders, CreatedPrivateAndExistingOnesMadePrivate) {
  TempDir dir;
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(create_private_dir(dir.path() / "a" / "b").ok());
  ::umask(old_mask);
  EXPECT_EQ(rights_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(rights_of(dir.path() / "a" / "b"), 0700u);

  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case& c : {Case{0755, 0700}, Case{0777, 0700}, Case{0700, 0700}, Case{0500, 0500},
                        Case{02770, 02700}}) {
    const fs::path folder = dir.path() / "existing";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
    ASSERT_TRUE(restrict_to_owner(folder).ok());
    EXPECT_EQ(rights_of(folder), c.after) << std::oct << c.before;
  }
  const fs::path file = dir.write("file", "");
  EXPECT_FALSE(restrict_to_owner(file).ok());
  EXPECT_FALSE(restrict_to_owner(dir.path() / "missing").ok());
}

}  // namespace
}  // namespace vyk
