/*
 * Tries the content type first and parses the address only when that does not match.
 */
#include "engine/transfer/hls_sniff.h"

#include "engine/core/text.h"
#include "engine/transfer/url.h"

namespace vyk {

bool is_hls(std::string_view url, std::optional<std::string_view> content_type) {
  // The substring match accepts "application/vnd.apple.mpegurl" and "audio/x-mpegurl;
  // charset=utf-8" alike.
  if (content_type && ascii_lower(*content_type).find("mpegurl") != std::string::npos) return true;
  auto parsed = parse_absolute_url(url);
  if (!parsed.ok()) return false;
  const std::string path = ascii_lower(parsed->path);
  return path.ends_with(".m3u8") || path.ends_with(".m3u");
}

}  // namespace vyk
