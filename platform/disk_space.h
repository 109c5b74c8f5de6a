#pragma once
// Free and total space of the volume that holds a path.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vyk::platform {

struct DiskSpace {
  // Bytes available to this user.
  std::uint64_t free = 0;
  std::uint64_t total = 0;
};

// Asks for the volume of the nearest existing folder at or above `path` (the path itself, then its
// parent, and so on); none when nothing on the way exists or the query fails.
std::optional<DiskSpace> disk_space_for(const std::filesystem::path& path);

}  // namespace vyk::platform
