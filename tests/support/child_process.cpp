/*
 * Starts programs for the tests and collects what they print and how they end. run_child sees a
 * program through: it feeds the input from one thread, drains standard error in another and
 * standard output itself, and then reaps the child. start_child only starts one, with its output
 * going to files, and leaves the waiting to the caller. In both, the argument arrays point into
 * local strings, which must stay unchanged until the spawn call returns.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vyk::test {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the last copy of the write end is closed. An error ends the loop too, and
    // what was read so far is kept.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

pid_t start_child(const std::vector<std::string>& argv, const std::string& out,
                  const std::string& err) {
  if (argv.empty()) return -1;
  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  for (auto& a : owned) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Without a file for it, the child shares our standard error.
  if (!err.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::vector<std::string> changed_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool changed = false;
    // Names are compared whole, so a change to PATH leaves PATH_INFO alone.
    for (const auto& [n, v] : changes) changed = changed || n == name;
    if (!changed) env.emplace_back(entry);
  }
  // A change without a value adds nothing here, which leaves the variable unset in the child.
  for (const auto& [n, v] : changes) {
    if (v) env.push_back(n + "=" + *v);
  }
  return env;
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      std::string_view input, const std::vector<EnvChange>& env) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the child from holding our ends: with a copy of in[1] it would never see its
  // input end. The dup2 copies at 0, 1 and 2 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv_owned{program};
  argv_owned.insert(argv_owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_owned = changed_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_owned) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(std::string("cannot start ") + program + ": " + std::strerror(rc));
  }
  // Feed and drain at once, so neither side waits for the other's pipe to empty.
  std::thread writer([fd = in[1], input] {
    ::signal(SIGPIPE, SIG_IGN);
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      // A child that stops reading early ends the feeding here, with SIGPIPE ignored, and does not
      // kill the test program.
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  std::string err_text;
  std::thread err_reader([&] { err_text = read_all(err[0]); });
  ChildResult result;
  result.out = read_all(out[0]);
  writer.join();
  err_reader.join();
  ::close(out[0]);
  ::close(err[0]);
  result.err = std::move(err_text);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is told as a shell does: SIGKILL, 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Gives a NAME=value entry. The sanitizer lets the later of two equal options win, so
// detect_leaks=0 goes last and overrides an inherited detect_leaks=1.
std::string untraced_leak_check_env() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string value = options && *options ? std::string(options) + ":" : std::string();
  return "ASAN_OPTIONS=" + value + "detect_leaks=0";
}

}  // namespace vyk::test
