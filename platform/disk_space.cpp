/*
 * Finds the closest existing ancestor of a path and turns its volume's block counts into bytes.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace vyk::platform {
namespace {

// Caps at UINT64_MAX instead of wrapping round to a small number.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b;
}

}  // namespace

std::optional<DiskSpace> disk_space_for(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (;;) {
    std::error_code ec;
    if (!p.empty() && std::filesystem::exists(p, ec)) break;
    // The root is its own parent, so without this test the climb would never end.
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  return DiskSpace{times(st.f_bavail, st.f_frsize), times(st.f_blocks, st.f_frsize)};
}

}  // namespace vyk::platform
