// The data folder's lock: one holder at a time, who says who it is, and lets go with its object.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/folder_lock.h"
#include "tests/support/temp_dir.h"

namespace vyk::platform {
namespace {

TEST(FolderLock, OneHolderAtATimeWhoSaysWhoItIs) {
  test::TempDir dir;
  // What an earlier holder that was killed left in the file is not taken for the new holder.
  std::ofstream(dir.path() / "instance.lock") << "1 some-program-that-died-long-ago\n";

  auto first = lock_folder(dir.path());
  ASSERT_TRUE(first.lock.held());
  EXPECT_EQ(first.lock.folder(), dir.path());

  // Flock locks belong to the open file: even this process's second try finds the lock held.
  auto second = lock_folder(dir.path());
  EXPECT_FALSE(second.lock.held());
  EXPECT_TRUE(second.in_use);
  EXPECT_FALSE(second.error);
  EXPECT_EQ(second.holder.pid, ::getpid());
  EXPECT_EQ(second.holder.program, program_invocation_short_name);
  EXPECT_TRUE(second.holder.is_this_program());
  EXPECT_EQ(folder_in_use_text(dir.path(), second.holder),
            fmt::format("the data folder {} is in use by {} (process {}); only one Vyk or "
                        "vyk-fetch can use a data folder at a time",
                        dir.path().string(), program_invocation_short_name, ::getpid()));
  EXPECT_EQ(folder_in_use_text("/d", LockHolder{}),
            "the data folder /d is in use by another program; only one Vyk or vyk-fetch can use "
            "a data folder at a time");

  first.lock = FolderLock();
  EXPECT_TRUE(lock_folder(dir.path()).lock.held());
}

// The lock file is a file of the program's own: a link planted at its name is set aside, never
// followed (nothing is made where it points), and the lock is taken on a file of its own.
TEST(FolderLock, ALinkAtTheLockFilesNameIsNotFollowed) {
  test::TempDir dir;
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "instance.lock");
  auto attempt = lock_folder(dir.path());
  EXPECT_TRUE(attempt.lock.held());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(dir.path() / "instance.lock")));
  std::size_t set_aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("instance.lock.aside-") && e.is_symlink())
      ++set_aside;
  }
  EXPECT_EQ(set_aside, 1u);
}

}  // namespace
}  // namespace vyk::platform
