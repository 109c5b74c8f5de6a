#include "engine/transfer/file_names.h"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/transfer/url.h"

namespace vyk {
namespace {

bool is_replaced(char32_t cp) {
  if (is_control_character(cp)) return true;
  switch (cp) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// The characters that steer the direction of the text around them (Unicode's Bidi_Control): a
// name holding one shows in another order than its bytes, "\u202Egnp.exe" as "exe.png". They are
// dropped, not replaced: a visible "_" would be no better a name.
bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool is_reserved_stem(std::u32string_view name) {
  std::u32string_view stem = name.substr(0, name.find(U'.'));
  while (!stem.empty() && is_unicode_whitespace(stem.back())) stem.remove_suffix(1);
  std::string upper;
  for (char32_t cp : stem) {
    if (cp >= 0x80) return false;  // every reserved name is ASCII
    upper.push_back(static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp));
  }
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (auto reserved : kNames)
    if (upper == reserved) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}

// The UTF-8 length of one code point.
std::size_t utf8_length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// At most `max_chars` characters and `max_bytes` of UTF-8, never splitting a character.
std::u32string cut_to(std::u32string_view name, std::size_t max_chars, std::size_t max_bytes) {
  std::u32string out;
  std::size_t bytes = 0;
  for (char32_t cp : name.substr(0, max_chars)) {
    bytes += utf8_length(cp);
    if (bytes > max_bytes) break;
    out += cp;
  }
  return out;
}

// Where the part of a name begins that tells the file apart and is kept whole when the name is
// cut: the " (n)" of a numbered name and the extension after it (split as `numbered_file_name`
// splits, at the last dot that is not the first character). The name's length when it has
// neither.
std::size_t kept_tail_start(std::u32string_view name) {
  std::size_t at = name.size();
  if (const auto dot = name.rfind(U'.'); dot != std::u32string_view::npos && dot != 0) at = dot;
  // " (" digits ")" just before it.
  std::size_t i = at;
  if (i < 4 || name[i - 1] != U')') return at;
  --i;
  const std::size_t digits_end = i;
  while (i > 0 && name[i - 1] >= U'0' && name[i - 1] <= U'9') --i;
  if (i == digits_end || i < 2 || name[i - 1] != U'(' || name[i - 2] != U' ') return at;
  return i - 2;
}

std::size_t utf8_bytes(std::u32string_view name) {
  std::size_t bytes = 0;
  for (char32_t cp : name) bytes += utf8_length(cp);
  return bytes;
}

bool within_limits(std::u32string_view name) {
  return name.size() <= kMaxFileNameChars && utf8_bytes(name) <= kMaxFileNameBytes;
}

// The name within kMaxFileNameChars characters and kMaxFileNameBytes bytes. A longer one gives
// way in its stem (at a character boundary) and keeps its extension and number, without which the
// file would open with no program or look like another download's. A tail that would take more
// than half the room is no extension (a long sentence with a dot in it) and the name is cut from
// its end.
std::u32string fit_name(std::u32string_view name) {
  if (within_limits(name)) return std::u32string(name);
  const std::size_t tail_at = kept_tail_start(name);
  const std::u32string_view tail = name.substr(tail_at);
  const std::size_t tail_bytes = utf8_bytes(tail);
  if (tail.size() * 2 > kMaxFileNameChars || tail_bytes * 2 > kMaxFileNameBytes)
    return cut_to(name, kMaxFileNameChars, kMaxFileNameBytes);
  return cut_to(name.substr(0, tail_at), kMaxFileNameChars - tail.size(),
                kMaxFileNameBytes - tail_bytes) +
         std::u32string(tail);
}

// White space from both ends, and dots from the end: neither survives on Windows (which drops a
// trailing dot or space when it makes the file), and a name that came from a line of text often
// carries them. Dots and white space mixed ("report\u2000.") go together.
void trim_ends(std::u32string& name) {
  std::size_t begin = 0, end = name.size();
  while (begin < end && is_unicode_whitespace(name[begin])) ++begin;
  while (end > begin && (is_unicode_whitespace(name[end - 1]) || name[end - 1] == U'.')) --end;
  name = name.substr(begin, end - begin);
}

// Trimmed and within the limits. A cut can end the name in white space or a dot again (in the
// middle of "a b" or "a.b"), so the trim runs once more after it; trimming only shortens, so the
// result stays within the limits.
void settle(std::u32string& name) {
  trim_ends(name);
  if (within_limits(name)) return;
  name = fit_name(name);
  trim_ends(name);
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    if (c.valid && is_control_character(c.code_point)) return true;
    at += c.length;
  }
  return false;
}

// One pipeline, each step keeping what the steps before it gave: the last path component, the
// characters dropped and replaced, trimmed and cut (settle), and a reserved device name prefixed
// last, as only the final stem counts (a cut can make "CON" of "CON   ...x"). Its result passes
// is_chosen_file_name (or is empty), so a name that went through once comes through unchanged:
// Move/Rename never renames a name the program chose itself.
std::string sanitize_file_name(std::string_view name) {
  std::u32string text = utf8_to_code_points(name);
  if (const auto sep = text.find_last_of(U"/\\"); sep != std::u32string::npos)
    text.erase(0, sep + 1);
  std::erase_if(text, is_bidi_control);
  for (char32_t& cp : text)
    if (is_replaced(cp)) cp = U'_';
  settle(text);
  // Prefixed, the name may be one character over the limits; it is held to them like any other
  // (it starts with "_", so no cut makes it reserved again).
  if (is_reserved_stem(text)) {
    text.insert(0, U"_");
    settle(text);
  }
  return code_points_to_utf8(text);
}

bool is_chosen_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxChosenFileNameBytes || !is_valid_utf8(name)) return false;
  const std::u32string text = utf8_to_code_points(name);
  for (char32_t cp : text)
    if (is_replaced(cp) || is_bidi_control(cp)) return false;
  if (is_unicode_whitespace(text.front()) || is_unicode_whitespace(text.back()) ||
      text.back() == U'.')
    return false;
  return !is_reserved_stem(text);
}

std::optional<std::string> file_name_from_url(std::string_view url) {
  auto parsed = parse_absolute_url(url);
  if (!parsed.ok() || !parsed->path.starts_with('/')) return std::nullopt;
  std::string_view path = std::string_view(parsed->path).substr(1);
  std::string_view last;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) last = segment;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (last.empty()) return std::nullopt;
  std::string name = sanitize_file_name(utf8_lossy(percent_decode(last)));
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> extension_for_mime(std::string_view content_type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTable = {{
      {"video/mp4", "mp4"},
      {"video/webm", "webm"},
      {"audio/mpeg", "mp3"},
      {"image/png", "png"},
      {"image/jpeg", "jpg"},
      {"image/gif", "gif"},
      {"image/webp", "webp"},
      {"application/pdf", "pdf"},
      {"application/zip", "zip"},
      {"application/x-7z-compressed", "7z"},
      {"application/vnd.android.package-archive", "apk"},
      {"application/json", "json"},
      {"text/plain", "txt"},
  }};
  const std::string type = ascii_lower(
      trim_unicode_whitespace(utf8_lossy(content_type.substr(0, content_type.find(';')))));
  for (const auto& [mime, ext] : kTable)
    if (type == mime) return std::string(ext);
  return std::nullopt;
}

namespace {

// Where a name's extension begins: its last dot, unless that is the first character.
std::size_t extension_start(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

std::string with_number(const std::string& name, std::uint64_t n) {
  const std::size_t dot = extension_start(name);
  return fmt::format("{} ({}){}", std::string_view(name).substr(0, dot), n,
                     std::string_view(name).substr(dot));
}

// Numbers past this are no number of ours (and leave room to count on without overflow).
constexpr std::uint64_t kLargestKnownNumber = 1'000'000'000'000'000;

}  // namespace

std::optional<NumberedName> numbered_name_parts(const std::string& name) {
  const std::size_t head_end = extension_start(name);
  const std::string_view head(name.data(), head_end);
  if (!head.ends_with(')')) return std::nullopt;
  const std::size_t open = head.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = head.substr(open + 2, head.size() - open - 3);
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 2 ||
      n > kLargestKnownNumber) {
    return std::nullopt;
  }
  std::string base = std::string(head.substr(0, open)) + name.substr(head_end);
  // Only a name the rule itself makes from `base` counts: " (2).bin" is no number added to ".bin".
  if (base.empty() || with_number(base, n) != name) return std::nullopt;
  return NumberedName{std::move(base), n};
}

std::string numbered_file_name(const std::string& name, std::uint64_t n) {
  if (n <= 1) return name;
  if (auto numbered = numbered_name_parts(name)) {
    return with_number(numbered->base, numbered->number + n - 1);
  }
  return with_number(name, n);
}

}  // namespace vyk
