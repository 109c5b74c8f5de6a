#pragma once
// Reading package files with bounds. A package is at most 2 MiB, so nothing larger is read, and
// only regular files are read at all: a FIFO or a device named like a package would otherwise
// hang the reader or feed it without end (read_file_bounded of engine/core/files.h).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/files.h"
#include "engine/core/result.h"

namespace vyk::themes {

inline constexpr std::string_view kNotThemeFileText = "not a Vyk theme file";

// The whole file. Errors: the system's text ("... (os error N)") when it cannot be opened or
// read, kNotThemeFileText when it is no regular file or is larger than a package may be. With
// Links::Refuse a link at the path fails like a file that cannot be opened.
Result<std::vector<std::uint8_t>, std::string> read_package_file(const std::filesystem::path& path,
                                                                 Links links);

}  // namespace vyk::themes
