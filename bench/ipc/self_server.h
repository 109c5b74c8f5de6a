// The socket benches run their server as a second copy of themselves ("PROGRAM --serve ARG"), so
// that its memory and its exit are its own. Header only: each bench is one file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

extern char** environ;

namespace vyk::bench {

struct SelfServer {
  pid_t pid = 0;
  int to = -1;  // its standard input; closing it is the bench's way of saying "stop"
};

// Starts this program as "--serve `arg`" with its errors dropped, and returns once it has said
// "ready" on its standard output; nothing when it could not start or ended first.
inline std::optional<SelfServer> start_self_server(const std::string& arg) {
  int to[2], from[2];
  if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string(), flag = "--serve",
              value = arg;
  char* argv[] = {self.data(), flag.data(), value.data(), nullptr};
  SelfServer s;
  const int rc = posix_spawn(&s.pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to[0]);
  ::close(from[1]);
  if (rc != 0) {
    ::close(to[1]);
    ::close(from[0]);
    return std::nullopt;
  }
  s.to = to[1];
  char ready[6] = {};
  const bool ok = ::read(from[0], ready, 5) == 5 && std::string(ready) == "ready";
  ::close(from[0]);
  if (!ok) return std::nullopt;
  return s;
}

}  // namespace vyk::bench
