#include "engine/hls/piece_files.h"

#include <fmt/format.h>

#include "engine/core/files.h"

namespace vyk {

std::string piece_file_name(std::uint64_t index) {
  return fmt::format("{:06}.seg", index);
}

Result<void> write_piece_file(const std::filesystem::path& target,
                              std::span<const std::uint8_t> bytes) {
  // A piece lost to a crash after its rename is fetched again, so the folder is not flushed for
  // every piece.
  return write_file_atomic(target, bytes, {.mode = 0644, .sync = SyncFolder::No});
}

Result<void> remove_parts_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return EngineError::io(ec);
  return {};
}

}  // namespace vyk
