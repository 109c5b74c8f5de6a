/*
 * Hands each power action to start_detached as a program name with arguments, so an error covers
 * only the start, not the command's outcome.
 */
#include "platform/power.h"

#include "platform/process.h"

namespace vyk::platform {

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
