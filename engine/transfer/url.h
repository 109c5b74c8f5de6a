#pragma once
// Addresses, parsed by libcurl's URL API. Only http and https are ever fetched; the checks here are
// the ones every address passes before a download is added, probed or re-addressed.

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"

namespace vyk {

struct UrlParts {
  // The whole address as the parser writes it.
  std::string url;
  // Lower case.
  std::string scheme;
  // As the parser writes it (an IPv6 address in brackets); none for an address without a host.
  std::optional<std::string> host;
  // The port, or the scheme's default port when the address names none ("" when unknown).
  std::string port;
  // Percent-encoded, without query and fragment.
  std::string path;
};

// The parser's own message for a text it refuses.
struct UrlError {
  std::string message;
};

// Parses an absolute address of any scheme. Like a browser, it drops control characters and
// spaces around the text and tabs and line breaks inside it, and percent-encodes spaces, control
// characters and non-ASCII bytes after the host.
Result<UrlParts, UrlError> parse_absolute_url(std::string_view text);

// Resolves `reference` (absolute or relative) against the absolute address `base`.
Result<UrlParts, UrlError> resolve_url(std::string_view base, std::string_view reference);

bool is_web_scheme(std::string_view scheme);

// An address as typed or pasted, without the Unicode white space around it (a no-break space
// copied from a web page included): the text `validate_url` checks, and so the text to store.
std::string_view trim_address(std::string_view text);

// Nothing, or `BadUrl` with the parser's message or "unsupported scheme {}", for the address
// `trim_address` leaves of `text`.
Result<void> validate_url(std::string_view text);

// The host of an absolute address in ASCII lower case; none when it does not parse or has no host.
std::optional<std::string> url_host(std::string_view text);

}  // namespace vyk
