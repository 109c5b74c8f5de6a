#pragma once
// The computer's power actions after a finished queue: power off with a minute of grace, suspend,
// hibernate. Each command is found through PATH and started detached (platform/process.h); the
// caller never waits for it.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process.h"

namespace vyk::platform {

// "shutdown -P +1 <message>": power off in one minute, telling logged-in users why.
std::error_code power_off(std::string_view message, pid_t* pid = nullptr);
// "systemctl suspend".
std::error_code suspend(pid_t* pid = nullptr);
// "systemctl hibernate".
std::error_code hibernate(pid_t* pid = nullptr);

}  // namespace vyk::platform
