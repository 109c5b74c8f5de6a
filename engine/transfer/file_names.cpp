#include "engine/transfer/file_names.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/transfer/url.h"

namespace vyk {
namespace {

constexpr std::size_t kMaxNameChars = 200;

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

// At most `max_bytes` of UTF-8, never splitting a character.
std::string cut_to_bytes(std::u32string_view name, std::size_t max_bytes) {
  std::string out;
  for (char32_t cp : name) {
    std::string one;
    append_utf8(one, cp);
    if (out.size() + one.size() > max_bytes) break;
    out += one;
  }
  return out;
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

std::string sanitize_file_name(std::string_view name) {
  std::u32string text = utf8_to_code_points(utf8_lossy(name));
  if (const auto sep = text.find_last_of(U"/\\"); sep != std::u32string::npos)
    text.erase(0, sep + 1);
  std::erase_if(text, is_bidi_control);
  for (char32_t& cp : text)
    if (is_replaced(cp)) cp = U'_';

  std::size_t begin = 0, end = text.size();
  while (begin < end && is_unicode_whitespace(text[begin])) ++begin;
  while (end > begin && is_unicode_whitespace(text[end - 1])) --end;
  while (end > begin && (text[end - 1] == U'.' || text[end - 1] == U' ')) --end;
  std::u32string_view trimmed(text.data() + begin, end - begin);

  if (is_reserved_stem(trimmed)) {
    std::u32string prefixed = U"_";
    prefixed += trimmed;
    return cut_to_bytes(prefixed, kMaxFileNameBytes);
  }
  return cut_to_bytes(trimmed.substr(0, kMaxNameChars), kMaxFileNameBytes);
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

std::string numbered_file_name(const std::string& name, std::uint64_t n) {
  if (n <= 1) return name;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

}  // namespace vyk
