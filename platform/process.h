#pragma once
// Starting programs that outlive us: the power actions after a queue and the application that the
// browser's host starts. The child gets a session of its own (so the browser closing the host's
// process group, or a terminal hanging up, does not reach it), its standard streams on /dev/null,
// none of our other descriptors (a held lock or a listening socket must not leak into it), default
// signal dispositions and an empty signal mask. Nobody waits for it: a background thread only
// collects its exit status so that no zombie stays behind. The browser's host watches the start of
// the application it starts a little longer (WatchedStart), to tell why it failed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/core/result.h"

namespace vyk::platform {

// Starts `program` with `args`. A program name without a "/" is looked up through PATH; a path is
// used as it is. On success `pid` (when given) receives the child's process id; a program that
// cannot be found or started gives the system's error.
std::error_code start_detached(const std::string& program, const std::vector<std::string>& args,
                               pid_t* pid = nullptr);

// How a program ended.
struct ProcessExit {
  int status = 0;  // its exit status, when it exited
  int signal = 0;  // the signal that ended it, else 0
  bool core_dumped = false;

  bool success() const { return signal == 0 && status == 0; }
  // "exit status: 101", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
  std::string text() const;
};

// A program started as start_detached does, except that its standard error comes to us while we
// watch its start: whether it ended, and the first line it wrote. When the watch ends (the object
// goes) nobody reads that pipe any more, so a program that lives on must have let go of it by
// then (set_aside_standard_error); its exit status is then collected in the background as
// start_detached does.
class WatchedStart {
 public:
  // Starts `program` with `args` and, besides our environment, the variables of `env`.
  static Result<WatchedStart, std::error_code> start(
      const std::string& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env = {});

  WatchedStart(WatchedStart&& o) noexcept;
  WatchedStart& operator=(WatchedStart&&) = delete;
  WatchedStart(const WatchedStart&) = delete;
  ~WatchedStart();

  // Waits up to `limit` for the program to end, gathering what it writes on standard error
  // meanwhile; how it ended, once it has (at once when it had before).
  std::optional<ProcessExit> wait_for_exit(std::chrono::milliseconds limit);
  // The first line it wrote on standard error so far, without its line feed and cut to 1,000
  // bytes; empty when none.
  std::string first_error_line() const;

 private:
  WatchedStart(pid_t pid, int error_fd, int pid_fd)
      : pid_(pid), error_fd_(error_fd), pid_fd_(pid_fd) {}
  void gather_errors();

  pid_t pid_ = -1;
  int error_fd_ = -1;   // the read end of its standard error
  int pid_fd_ = -1;     // readable once it ended; -1 where the system has none
  std::string errors_;  // the start of what it wrote, bounded
  std::optional<ProcessExit> exit_;
};

// For a program whose standard error is the report a WatchedStart reads: puts the null device in
// place of standard error, so that nothing started from here on inherits the report, and returns
// the report as a descriptor of its own (close-on-exec), or -1 when that fails.
int set_aside_standard_error();
// Writes `line` and a line feed to `fd`; failures are ignored.
void write_line(int fd, std::string_view line);
// Closes `fd` when it is open, and sets it to -1.
void close_fd(int& fd);

// The full path of the running executable.
std::error_code current_executable(std::filesystem::path& out);

// Writes to a pipe or socket whose reader went away fail with EPIPE instead of killing the
// process. For the programs whose output is somebody else's pipe (the native-messaging host).
void ignore_sigpipe();

}  // namespace vyk::platform
