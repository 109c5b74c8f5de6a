#pragma once
// The refusals of the theme reader. They tell the user whether a file is no theme at all, needs a
// newer program, was changed after signing, was not made by the package signer, or was made but
// breaks a rule of the manifest or the style sheet.

#include <cstdint>
#include <string>

namespace vyk::themes {

struct ThemeError {
  enum class Kind : std::uint8_t { NotTheme, NewerFormat, Damaged, Unsigned, Invalid };

  Kind kind = Kind::NotTheme;
  std::uint8_t format = 0;  // NewerFormat: the file's format byte
  std::string detail;       // Invalid: what is wrong

  static ThemeError not_theme() { return {Kind::NotTheme, 0, {}}; }
  static ThemeError newer_format(std::uint8_t format) { return {Kind::NewerFormat, format, {}}; }
  static ThemeError damaged() { return {Kind::Damaged, 0, {}}; }
  static ThemeError unsigned_theme() { return {Kind::Unsigned, 0, {}}; }
  static ThemeError invalid(std::string detail) { return {Kind::Invalid, 0, std::move(detail)}; }

  bool operator==(const ThemeError&) const = default;
};

// The user's message:
//   NotTheme     "not a Vyk theme file"
//   NewerFormat  "this theme needs a newer Vyk (format {})"
//   Damaged      "the theme file is damaged"
//   Unsigned     "the theme is not signed by Veltrix"
//   Invalid      "invalid theme: {}"
std::string theme_error_text(const ThemeError& error);

}  // namespace vyk::themes
