#pragma once
// A small disk of a test's own: the current test is run again in a child process whose mount
// namespace is its own, with a tmpfs of `bytes` bytes mounted at a folder that only it sees. The
// test body calls private_tmpfs first:
//
//   bool skipped = false;
//   const auto disk = test::private_tmpfs(256 * 1024, skipped);
//   if (skipped) GTEST_SKIP() << "no mount namespace with a tmpfs for this test";
//   if (!disk) return;  // the parent: the child ran the body, and its result is this test's
//   ... the body, with *disk a tmpfs of 256 KiB (fill it, remove files to free it) ...
//
// Where the system allows no mount namespace (no rights, no user namespaces), `skipped` is set.
// Nothing is mounted outside the child: the mount goes with its namespace when it ends.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vyk::test {

inline constexpr const char* kPrivateTmpfsVariable = "VYK_TEST_PRIVATE_TMPFS";

// The maps a child writes when it must take a user namespace of its own to have a mount namespace;
// made before the fork.
struct NamespaceIdMaps {
  std::string uid = fmt::format("0 {} 1", ::geteuid());
  std::string gid = fmt::format("0 {} 1", ::getegid());
};

// For a child between fork and exec, so system calls only: gives it a mount namespace of its own
// (inside a user namespace of its own where the user may not make one otherwise) and mounts a
// tmpfs at `disk` with the mount options `options` ("size=…"), seen by no other process. False
// where the system allows no such namespace.
inline bool mount_private_tmpfs(const NamespaceIdMaps& maps, const char* disk,
                                const char* options) {
  const auto write_to = [](const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  };
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_to("/proc/self/setgroups", "deny");
    if (!write_to("/proc/self/uid_map", maps.uid) || !write_to("/proc/self/gid_map", maps.gid)) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("vyk-test", disk, "tmpfs", 0, options) == 0;
}

inline std::optional<std::filesystem::path> private_tmpfs(std::size_t bytes, bool& skipped) {
  if (const char* here = std::getenv(kPrivateTmpfsVariable)) return std::filesystem::path(here);

  TempDir dir;
  const std::filesystem::path disk = dir.path() / "disk";
  std::filesystem::create_directories(disk);
  const std::filesystem::path log = dir.path() / "child.log";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Everything the child uses is made before the fork: after a fork of a process with threads,
  // the child may only make system calls until it runs the program again.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter =
      fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name());
  const char* argv[] = {self.c_str(), filter.c_str(), nullptr};
  const std::vector<std::string> env_text =
      changed_environment({{kPrivateTmpfsVariable, disk.string()}});
  std::vector<const char*> envp;
  for (const auto& e : env_text) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  const std::string size = fmt::format("size={}", bytes);
  const NamespaceIdMaps maps;
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(log_fd, 0);
  constexpr int kNoNamespace = 120;

  const pid_t child = ::fork();
  if (child == 0) {
    if (!mount_private_tmpfs(maps, disk.c_str(), size.c_str())) ::_exit(kNoNamespace);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp.data()));
    ::_exit(127);
  }
  ::close(log_fd);
  EXPECT_GT(child, 0);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  const std::string output = read_file(log).value_or("");
  skipped = WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace;
  if (skipped) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test on its own disk failed:\n"
                                                             << output;
  return std::nullopt;
}

}  // namespace vyk::test
