#pragma once
// The last step of reading a package: the id and name rules and the screening of the style
// sheet. Every theme the program lists, serves or installs has passed it.
//
// The pages put a theme's sheet into a style element as it stands, so the screening refuses what
// would reach beyond styling: importing other sheets, closing the style element, script, and
// url() naming a network address. It looks for fixed substrings in an ASCII-lower-cased copy; the
// first substring of the list that occurs anywhere is the one named, whatever its place in the
// sheet. Pure; any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/themes/theme.h"

namespace vyk::themes {

inline constexpr std::size_t kMaxIdBytes = 32;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxStyleSheetBytes = 1024 * 1024;

// Searched in this order.
inline constexpr std::array<std::string_view, 10> kForbiddenInStyleSheet = {
    "@import",   "</style",    "javascript:", "expression(", "url(http",
    "url('http", "url(\"http", "url(//",      "url('//",     "url(\"//",
};

inline constexpr std::string_view kIdRuleText =
    "id must be 1-32 lowercase letters, digits or dashes";
inline constexpr std::string_view kNameRuleText = "name must be 1-64 characters";
inline constexpr std::string_view kStyleSheetTooLargeText = "stylesheet is too large";

// 1 to 32 bytes of "a"-"z", "0"-"9" and "-". Also decides whether an id may name a file.
bool is_valid_theme_id(std::string_view id);

// Nothing when the theme is valid, else the message the user reads after "invalid theme: ".
std::optional<std::string> validate_theme(const Theme& theme);

}  // namespace vyk::themes
