#include "platform/power.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vyk::platform {

std::error_code start_detached(const std::string& program, const std::vector<std::string>& args,
                               pid_t* pid_out) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // A session of its own, with default signal dispositions and an empty mask, so the command
  // outlives us and is not hit by signals meant for this process group.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::error_code(rc, std::generic_category());
  if (pid_out != nullptr) *pid_out = pid;

  // Not awaited by the caller; this thread only collects the exit status.
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; the action itself still runs.
  }
  return {};
}

std::error_code power_off(std::string_view message, pid_t* pid) {
  return start_detached("shutdown", {"-P", "+1", std::string(message)}, pid);
}

std::error_code suspend(pid_t* pid) {
  return start_detached("systemctl", {"suspend"}, pid);
}

std::error_code hibernate(pid_t* pid) {
  return start_detached("systemctl", {"hibernate"}, pid);
}

}  // namespace vyk::platform
