/*
 * Maps each kind of refusal to its sentence; the format byte and the detail text are used by one
 * kind each.
 */
#include "engine/themes/theme_error.h"

#include <fmt/format.h>

namespace vyk::themes {

std::string theme_error_text(const ThemeError& error) {
  switch (error.kind) {
    case ThemeError::Kind::NotTheme:
      return "not a Vyk theme file";
    case ThemeError::Kind::NewerFormat:
      return fmt::format("this theme needs a newer Vyk (format {})", error.format);
    case ThemeError::Kind::Damaged:
      return "the theme file is damaged";
    case ThemeError::Kind::Unsigned:
      return "the theme is not signed by Veltrix";
    case ThemeError::Kind::Invalid:
      return "invalid theme: " + error.detail;
  }
  // Reached only if kind holds no enumerator's value; every path must return a string.
  return "the theme file is damaged";
}

}  // namespace vyk::themes
