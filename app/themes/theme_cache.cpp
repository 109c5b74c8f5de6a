/*
 * Hands the theme store a callable that asks the platform for the data folder at each call and
 * turns a missing folder into an error text.
 */
#include "app/themes/theme_cache.h"

#include "platform/known_folders.h"

namespace vyk::app::themes {

vyk::themes::DataDirLookup app_data_dir_lookup() {
  return []() -> Result<std::filesystem::path, std::string> {
    auto dir = platform::app_data_dir();
    if (!dir) return std::string(kNoDataFolderText);
    return *dir;
  };
}

std::shared_ptr<vyk::themes::Themes> make_theme_cache() {
  return std::make_shared<vyk::themes::Themes>(app_data_dir_lookup());
}

}  // namespace vyk::app::themes
