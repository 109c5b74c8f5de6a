#include "engine/hls/url.h"

#include <memory>

#include <curl/curl.h>

#include "engine/hls/text.h"

namespace vyk {

namespace {

struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

EngineError parser_error(CURLUcode rc) {
  return EngineError::bad_url(curl_url_strerror(rc));
}

Result<UrlHandle> parse_absolute(std::string_view url) {
  UrlHandle h(curl_url());
  if (!h) return EngineError::bad_url("out of memory");
  const std::string text(url);
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), kParseFlags)) {
    return parser_error(rc);
  }
  return h;
}

Result<std::string> get_part(CURLU* h, CURLUPart part) {
  CurlText out;
  if (CURLUcode rc = curl_url_get(h, part, &out.text, 0)) return parser_error(rc);
  return std::string(out.text ? out.text : "");
}

}  // namespace

Result<std::string> resolve_uri(std::string_view uri, std::string_view base) {
  uri = hls_text::trim(uri);
  UrlHandle h = VYK_TRY(parse_absolute(base));
  // The parser resolves a reference the way a redirect does, which is RFC 3986 except for the two
  // same-document forms: an empty reference is the base itself and a fragment-only one replaces
  // the base's fragment.
  if (uri.empty() || uri.front() == '#') {
    curl_url_set(h.get(), CURLUPART_FRAGMENT, nullptr, 0);
    if (!uri.empty()) {
      const std::string fragment(uri.substr(1));
      if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_FRAGMENT, fragment.c_str(), 0)) {
        return parser_error(rc);
      }
    }
    return get_part(h.get(), CURLUPART_URL);
  }
  const std::string ref(uri);
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, ref.c_str(), kParseFlags)) {
    return parser_error(rc);
  }
  return get_part(h.get(), CURLUPART_URL);
}

Result<void> require_web_url(std::string_view url) {
  UrlHandle h = VYK_TRY(parse_absolute(url));
  const std::string scheme = hls_text::ascii_lower(VYK_TRY(get_part(h.get(), CURLUPART_SCHEME)));
  if (scheme != "http" && scheme != "https") {
    return EngineError::bad_url("unsupported scheme " + scheme);
  }
  return {};
}

std::optional<std::string> url_path(std::string_view url) {
  auto h = parse_absolute(url);
  if (!h.ok()) return std::nullopt;
  auto path = get_part(h.value().get(), CURLUPART_PATH);
  if (!path.ok()) return std::nullopt;
  return std::move(path).value();
}

}  // namespace vyk
