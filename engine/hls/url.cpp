#include "engine/hls/url.h"

#include "engine/core/text.h"
#include "engine/transfer/url.h"

namespace vyk {

Result<std::string> resolve_uri(std::string_view uri, std::string_view base) {
  uri = trim_unicode_whitespace(uri);
  // The parser resolves a reference the way a redirect does, which is RFC 3986 except for the two
  // same-document forms: an empty reference is the base itself and a fragment-only one replaces
  // the base's fragment.
  if (uri.empty() || uri.front() == '#') {
    auto parsed = parse_absolute_url(base);
    if (!parsed.ok()) return EngineError::bad_url(parsed.error().message);
    std::string out = std::move(parsed.value().url);
    out.erase(std::min(out.find('#'), out.size()));
    return out + std::string(uri);
  }
  auto resolved = resolve_url(base, uri);
  if (!resolved.ok()) return EngineError::bad_url(resolved.error().message);
  return std::move(resolved.value().url);
}

Result<void> require_web_url(std::string_view url) {
  return validate_url(url);
}

std::optional<std::string> url_path(std::string_view url) {
  auto parsed = parse_absolute_url(url);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed.value().path);
}

}  // namespace vyk
