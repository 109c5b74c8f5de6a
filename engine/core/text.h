#pragma once
// Small text helpers shared by every layer: UTF-8 checks, repair and code points, Unicode and
// ASCII white space, ASCII case, percent-decoding, the byte rules of HTTP header values and the
// strict decimal number form they use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyk {

// One character of UTF-8 text: the code point that starts at `text[at]` (at < text.size()) and
// the bytes it takes. An ill-formed sequence (no overlong forms, surrogates or values past
// U+10FFFF) reads as U+FFFD over its longest valid-looking prefix, at least one byte, with `valid`
// false: every reader of UTF-8 here decodes through this one rule, so they all agree on what is
// valid and on where a replacement character goes.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
// Inline: every reader of text calls it once a character.
inline Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
  };
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {b, 1, true};
  // The allowed range of the second byte and the number of continuation bytes, by lead byte.
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (in(b, 0xC2, 0xDF)) {
    need = 1, cp = b & 0x1F;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0, cp = b & 0x0F;
  } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
    need = 2, cp = b & 0x0F;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F, cp = b & 0x0F;
  } else if (b == 0xF0) {
    need = 3, lo = 0x90, cp = b & 0x07;
  } else if (in(b, 0xF1, 0xF3)) {
    need = 3, cp = b & 0x07;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F, cp = b & 0x07;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t j = at + 1;
  for (int got = 0; got < need; ++got, ++j) {
    if (j == text.size()) return {kReplacement, j - at, false};
    const auto c = static_cast<unsigned char>(text[j]);
    if (!(got == 0 ? in(c, lo, hi) : in(c, 0x80, 0xBF))) return {kReplacement, j - at, false};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, j - at, true};
}

// `bytes` as valid UTF-8: every ill-formed sequence (its longest valid-looking prefix) becomes
// U+FFFD, the way a lossy decoder does it.
std::string utf8_lossy(std::string_view bytes);
// True when `bytes` is well-formed UTF-8 (what utf8_lossy leaves unchanged).
bool is_valid_utf8(std::string_view bytes);

// The code points of UTF-8 text, each ill-formed sequence as one U+FFFD (as utf8_lossy has it).
std::u32string utf8_to_code_points(std::string_view text);
std::string code_points_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// Unicode's White_Space property.
bool is_unicode_whitespace(char32_t cp);
// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);
// Removes ASCII white space (space, tab, CR, LF, FF, VT) from both ends.
std::string_view trim_ascii_whitespace(std::string_view text);
// The items of a comma-separated header value ("gzip, br"), each trimmed of ASCII white space.
// Empty items are kept, for a reader that must refuse them ("5,,5" as a length).
std::vector<std::string_view> header_list_items(std::string_view value);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// Decodes every %XX with two hex digits into its byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// A header value that counts: every byte visible ASCII (32 to 126) or a tab.
bool is_visible_ascii(std::string_view value);
// A value that may be sent: no byte below 32 except tab, and no 127 (bytes above 127 pass).
bool is_valid_header_value(std::string_view value);
// A header name: one or more token characters.
bool is_valid_header_name(std::string_view name);

// An unsigned 64-bit decimal number: an optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

// Saturating arithmetic for byte counts and offsets.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b;
}
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

}  // namespace vyk
