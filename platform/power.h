#pragma once
// The computer's power actions after a finished queue: power off with a minute of grace, suspend,
// hibernate. Each command is found through PATH and started detached (a session of its own, the
// standard streams on /dev/null); the caller never waits for it, and a background thread reaps it
// so that no zombie stays behind.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vyk::platform {

// Starts `program` with `args` as described above. On success `pid` (when given) receives the
// child's process id; a program that cannot be found or started gives the system's error.
std::error_code start_detached(const std::string& program, const std::vector<std::string>& args,
                               pid_t* pid = nullptr);

// "shutdown -P +1 <message>": power off in one minute, telling logged-in users why.
std::error_code power_off(std::string_view message, pid_t* pid = nullptr);
// "systemctl suspend".
std::error_code suspend(pid_t* pid = nullptr);
// "systemctl hibernate".
std::error_code hibernate(pid_t* pid = nullptr);

}  // namespace vyk::platform
