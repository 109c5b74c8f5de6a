/*
 * Refuses folders and names by their text alone, before a path is built from them.
 * check_settings_folders sends a changed download folder through check_folder, then walks the
 * categories, and the first refusal ends the check. Nothing here keeps state between calls.
 */
#include "engine/manager/path_rules.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/manager/manager_texts.h"
#include "engine/transfer/file_names.h"

namespace vyk {

namespace {

EngineError cannot_use(std::string_view dir) {
  return EngineError::other(std::string(manager_texts::kCannotUseFolder) + std::string(dir));
}

}  // namespace

Result<void> check_folder(std::string_view dir) {
  // An empty string is not an absolute path, so it is refused here too.
  if (has_control_character(dir) || !std::filesystem::path(dir).is_absolute()) {
    return cannot_use(dir);
  }
  return {};
}

Result<void> check_file_name(std::string_view name) {
  if (has_control_character(name)) {
    return EngineError::other(std::string(manager_texts::kInvalidFileName));
  }
  return {};
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos && !has_control_character(name);
}

Result<void> check_settings_folders(const Settings& next, const Settings& current) {
  if (next.download_dir != current.download_dir) VYK_TRY_VOID(check_folder(next.download_dir));
  for (const Category& c : next.categories) {
    // Matched by folder alone: a category that takes a sub_dir already stored under another
    // category passes without further checks.
    const bool known = std::ranges::any_of(
        current.categories, [&](const Category& old) { return old.sub_dir == c.sub_dir; });
    if (known) continue;
    if (has_control_character(c.sub_dir)) return cannot_use(c.sub_dir);
    if (!sub_dir_stays_inside(c.sub_dir)) {
      return EngineError::other(std::string(manager_texts::kCategoryFolderOutside) + c.sub_dir);
    }
  }
  return {};
}

}  // namespace vyk
