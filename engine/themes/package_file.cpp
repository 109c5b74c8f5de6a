/*
 * Reads a package whole within the format's size limit and turns a failure into the user's text:
 * the fixed refusal for a wrong kind or size, the system's own words otherwise.
 */
#include "engine/themes/package_file.h"

#include "engine/core/engine_error.h"
#include "engine/themes/theme_format.h"

namespace vyk::themes {

Result<std::vector<std::uint8_t>, std::string> read_package_file(const std::filesystem::path& path,
                                                                 Links links) {
  auto bytes = read_file_bounded(path, format::kMaxFileSize, links);
  if (!bytes.ok()) {
    if (is_bounded_read_refusal(bytes.error())) return std::string(kNotThemeFileText);
    return system_error_text(bytes.error());
  }
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace vyk::themes
