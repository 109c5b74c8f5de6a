#pragma once
// Reading package files with bounds. A package is at most 2 MiB, so nothing larger is read, and
// only regular files are read at all: a FIFO or a device named like a package would otherwise
// hang the reader or feed it without end. Files are opened without blocking and checked on the
// open descriptor, so what is checked is what is read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace vyk::themes {

inline constexpr std::string_view kNotThemeFileText = "not a Vyk theme file";

// How to treat a symbolic link at the path itself.
enum class Links { Follow, Refuse };

// The whole file. Errors: the system's text ("... (os error N)") when it cannot be opened or
// read, kNotThemeFileText when it is no regular file or is larger than a package may be. With
// Links::Refuse a link at the path fails like a file that cannot be opened.
Result<std::vector<std::uint8_t>, std::string> read_package_file(const std::filesystem::path& path,
                                                                 Links links);

// The system's message for an error number followed by " (os error N)".
std::string system_error_text(int err);

}  // namespace vyk::themes
