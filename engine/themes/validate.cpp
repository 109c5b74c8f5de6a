/*
 * Checks id, name, sheet size and sheet content in that order and returns the message of the first
 * rule broken, so a theme yields at most one message.
 */
#include "engine/themes/validate.h"

#include <fmt/format.h>

#include "engine/core/text.h"

namespace vyk::themes {

bool is_valid_theme_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> validate_theme(const Theme& theme) {
  const Manifest& m = theme.manifest;
  if (!is_valid_theme_id(m.id)) return std::string(kIdRuleText);
  // Blank names are refused after trimming; the length limit counts the name as stored.
  if (trim_unicode_whitespace(m.name).empty() || m.name.size() > kMaxNameBytes) {
    return std::string(kNameRuleText);
  }
  if (theme.css.size() > kMaxStyleSheetBytes) return std::string(kStyleSheetTooLargeText);
  // The size limit above keeps this copy within 1 MiB. Lowering lets the lower-case list match
  // "@IMPORT" as well as "@import".
  const std::string lowered = ascii_lower(theme.css);
  for (std::string_view forbidden : kForbiddenInStyleSheet) {
    if (lowered.find(forbidden) != std::string::npos) {
      return fmt::format("stylesheet may not contain `{}`", forbidden);
    }
  }
  return std::nullopt;
}

}  // namespace vyk::themes
