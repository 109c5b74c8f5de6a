/*
 * Looks for a render node under /dev/dri that this process may read and write, unless
 * LIBGL_ALWAYS_SOFTWARE is set to something other than "0".
 */
#include "platform/gpu.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/env.h"

namespace vyk::platform {

bool gpu_rendering_available() {
  if (const auto forced = env_var("LIBGL_ALWAYS_SOFTWARE"); forced && *forced != "0") return false;
  std::error_code ec;
  // With `ec` passed, a missing /dev/dri gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD") &&
        ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace vyk::platform
