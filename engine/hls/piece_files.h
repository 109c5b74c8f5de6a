#pragma once
// Files of the pieces folder. Every piece is written whole through a new temporary sibling and a
// rename (write_file_atomic), so a piece file that exists is complete: a resumed download counts
// existing files as done without checking them.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"

namespace vyk {

inline constexpr std::string_view kInitFileName = "init.seg";

// Piece `index` as a file name: the index padded to at least six digits, then ".seg".
std::string piece_file_name(std::uint64_t index);

// Writes a piece (or the init section) to `target` through a new hidden sibling (flushed to disk,
// then renamed over the target). `Io` on failure, and the temporary file is gone.
Result<void> write_piece_file(const std::filesystem::path& target,
                              std::span<const std::uint8_t> bytes);

// Removes a folder with everything in it.
Result<void> remove_parts_dir(const std::filesystem::path& dir);

}  // namespace vyk
