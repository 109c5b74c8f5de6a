#pragma once
// The shared theme cache the shell registers as managed state ("cache" of the theme commands),
// created empty at start, over the user's application data folder.

#include <memory>

#include "engine/themes/theme_store.h"

namespace vyk::app::themes {

inline constexpr std::string_view kNoDataFolderText =
    "the application data folder could not be determined: no home folder";

// The application data folder of platform/known_folders.h as the store's lookup.
vyk::themes::DataDirLookup app_data_dir_lookup();

std::shared_ptr<vyk::themes::Themes> make_theme_cache();

}  // namespace vyk::app::themes
