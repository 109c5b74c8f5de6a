#include "engine/hls/piece_files.h"

#include <fmt/format.h>

#include "engine/core/files.h"
#include "engine/core/text.h"

namespace vyk {

std::string piece_file_name(std::uint64_t index) {
  return fmt::format("{:06}.seg", index);
}

Result<void> write_file_atomic(const std::filesystem::path& target,
                               std::span<const std::uint8_t> bytes) {
  std::string name = target.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "piece";
  // A piece lost to a crash after its rename is fetched again, so the folder is not flushed for
  // every piece.
  return write_file_atomic(
      target, std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      0644, target.parent_path() / (name + ".tmp"), SyncFolder::No);
}

Result<void> remove_parts_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return EngineError::io(ec);
  return {};
}

}  // namespace vyk
