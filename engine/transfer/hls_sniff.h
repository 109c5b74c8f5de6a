#pragma once
// The HLS sniff: whether an address (with the content type its server gave, when known) is an
// HLS playlist. The HTTP job asks it after a probe; the manager and the link probe ask it too.

#include <optional>
#include <string_view>

namespace vyk {

// True when the content type, in ASCII lower case, contains "mpegurl"; otherwise true when the
// address parses as an absolute URL whose path, in ASCII lower case, ends with ".m3u8" or ".m3u".
bool is_hls(std::string_view url, std::optional<std::string_view> content_type);

}  // namespace vyk
