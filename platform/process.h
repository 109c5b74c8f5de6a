#pragma once
// Starting programs that outlive us: the power actions after a queue and the application that the
// browser's host starts. The child gets a session of its own (so the browser closing the host's
// process group, or a terminal hanging up, does not reach it), its standard streams on /dev/null,
// none of our other descriptors (a held lock or a listening socket must not leak into it), default
// signal dispositions and an empty signal mask. Nobody waits for it: a background thread only
// collects its exit status so that no zombie stays behind.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vyk::platform {

// Starts `program` with `args`. A program name without a "/" is looked up through PATH; a path is
// used as it is. On success `pid` (when given) receives the child's process id; a program that
// cannot be found or started gives the system's error.
std::error_code start_detached(const std::string& program, const std::vector<std::string>& args,
                               pid_t* pid = nullptr);

// The full path of the running executable.
std::error_code current_executable(std::filesystem::path& out);

// Writes to a pipe or socket whose reader went away fail with EPIPE instead of killing the
// process. For the programs whose output is somebody else's pipe (the native-messaging host).
void ignore_sigpipe();

}  // namespace vyk::platform
