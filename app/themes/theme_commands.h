#pragma once
// The bodies of the four theme commands of the pages. The command table reads each command's
// arguments ("id" or "path", text) and calls these on the main thread with the shared theme
// cache, the managed state "cache". None of them changes a setting or sends an event: choosing a
// theme is the page's own `save_settings`.

#include <string>

#include "app/core/command.h"
#include "engine/themes/theme_store.h"

namespace vyk::app::themes {

// The array of ThemeInfo: the built-in themes, then the installed ones by name.
CommandResult theme_list(vyk::themes::Themes& cache);
// The style sheet of the theme with this id as a string; "" for an unknown id.
CommandResult theme_css(vyk::themes::Themes& cache, const std::string& id);
// Installs the package at `path` and answers its ThemeInfo (`builtin` false).
CommandResult theme_install(vyk::themes::Themes& cache, const std::string& path);
// Deletes the installed theme with this id and answers null.
CommandResult theme_remove(vyk::themes::Themes& cache, const std::string& id);

}  // namespace vyk::app::themes
