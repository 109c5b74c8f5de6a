#pragma once
// Addresses inside playlists. Every URI a playlist names is made absolute against the playlist's
// own address while parsing, and only web addresses are accepted: a playlist is outside input, and
// a piece or key at a file:, ftp: or other address would make the download read something that is
// not the stream.

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"

namespace vyk {

// Resolves `uri` (trimmed) against the absolute address `base` as RFC 3986 prescribes, giving the
// URL parser's normalised text. A text the parser rejects gives `BadUrl` with its message.
Result<std::string> resolve_uri(std::string_view uri, std::string_view base);

// Checks that `url` is an absolute http or https address: `BadUrl` with the parser's message, or
// "unsupported scheme {}" for any other scheme.
Result<void> require_web_url(std::string_view url);

// The path of an absolute address (without query and fragment) as the parser writes it; none when
// the text does not parse.
std::optional<std::string> url_path(std::string_view url);

}  // namespace vyk
