#include "engine/transfer/url.h"

#include <cctype>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "engine/core/text.h"

namespace vyk {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlString {
  char* text = nullptr;
  ~CurlString() { curl_free(text); }
};

// Schemes of any kind parse, so that an ftp: or mailto: address is refused by name.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

// The length of a scheme at the start of `text` ("http" in "http://..."), 0 when there is none.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// What a browser does before parsing: trim C0 controls and spaces, drop tabs and line breaks, and
// percent-encode what may not stand raw in a path, query or fragment. The host is left alone so
// that an international domain name stays one.
std::string prepare(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);

  std::size_t rest = 0;
  if (const std::size_t s = scheme_length(cleaned); s > 0) rest = s + 1;
  if (cleaned.compare(rest, 2, "//") == 0) {
    rest += 2;
    while (rest < cleaned.size() && cleaned[rest] != '/' && cleaned[rest] != '?' &&
           cleaned[rest] != '#')
      ++rest;
  }
  std::string out = cleaned.substr(0, rest);
  for (std::size_t i = rest; i < cleaned.size(); ++i) {
    const auto c = static_cast<unsigned char>(cleaned[i]);
    if (c <= 0x20 || c >= 0x7F) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  CurlString s;
  if (curl_url_get(u, part, &s.text, flags) != CURLUE_OK || s.text == nullptr) return std::nullopt;
  return std::string(s.text);
}

Result<UrlParts, UrlError> parts_of(CURLU* u) {
  auto url = get_part(u, CURLUPART_URL);
  auto scheme = get_part(u, CURLUPART_SCHEME);
  if (!url || !scheme) return UrlError{"Malformed input to a URL function"};
  UrlParts parts;
  parts.url = std::move(*url);
  parts.scheme = ascii_lower(*scheme);
  parts.host = get_part(u, CURLUPART_HOST);
  if (parts.host && parts.host->empty()) parts.host.reset();
  parts.port = get_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  parts.path = get_part(u, CURLUPART_PATH).value_or("");
  return parts;
}

}  // namespace

Result<UrlParts, UrlError> parse_absolute_url(std::string_view text) {
  UrlHandle u(curl_url());
  if (!u) return UrlError{"out of memory"};
  const std::string prepared = prepare(text);
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, prepared.c_str(), kParseFlags);
      rc != CURLUE_OK)
    return UrlError{curl_url_strerror(rc)};
  return parts_of(u.get());
}

Result<UrlParts, UrlError> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle u(curl_url());
  if (!u) return UrlError{"out of memory"};
  const std::string prepared_base = prepare(base);
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, prepared_base.c_str(), kParseFlags);
      rc != CURLUE_OK)
    return UrlError{curl_url_strerror(rc)};
  const std::string prepared = prepare(reference);
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, prepared.c_str(), kParseFlags);
      rc != CURLUE_OK)
    return UrlError{curl_url_strerror(rc)};
  return parts_of(u.get());
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

std::string_view trim_address(std::string_view text) {
  return trim_unicode_whitespace(text);
}

Result<void> validate_url(std::string_view text) {
  const std::string_view trimmed = trim_address(text);
  auto parsed = parse_absolute_url(trimmed);
  if (!parsed.ok()) {
    // An address of another scheme that the parser cannot read (mailto:, data:) is refused for
    // its scheme, which says more than the parser's complaint about its form.
    if (const std::size_t s = scheme_length(trimmed); s > 0) {
      const std::string scheme = ascii_lower(trimmed.substr(0, s));
      if (!is_web_scheme(scheme))
        return EngineError::bad_url(fmt::format("unsupported scheme {}", scheme));
    }
    return EngineError::bad_url(parsed.error().message);
  }
  if (!is_web_scheme(parsed->scheme))
    return EngineError::bad_url(fmt::format("unsupported scheme {}", parsed->scheme));
  return {};
}

std::optional<std::string> url_host(std::string_view text) {
  auto parsed = parse_absolute_url(text);
  if (!parsed.ok() || !parsed->host) return std::nullopt;
  return ascii_lower(*parsed->host);
}

}  // namespace vyk
