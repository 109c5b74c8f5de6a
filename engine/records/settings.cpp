#include "engine/records/settings.h"

#include <array>

#include "platform/known_folders.h"

namespace vyk {
namespace {

constexpr std::array<std::string_view, 3> kThemeModeNames = {"dark", "light", "system"};

}  // namespace

std::string_view to_string(ThemeMode mode) {
  return kThemeModeNames[static_cast<std::size_t>(mode)];
}

std::optional<ThemeMode> parse_theme_mode(std::string_view text) {
  for (std::size_t i = 0; i < kThemeModeNames.size(); ++i) {
    if (kThemeModeNames[i] == text) return static_cast<ThemeMode>(i);
  }
  return std::nullopt;
}

std::string default_download_dir() {
  return platform::default_download_dir();
}

}  // namespace vyk
