#pragma once
// Names that come from outside (an address, a Content-Disposition header, the user, a browser)
// become file names here, and only here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {

// Room kept in every sanitised name so that the longest suffixes the engine adds still fit in a
// 255-byte file name: ".vykparts" and a " (N)" of up to five digits.
inline constexpr std::size_t kMaxFileNameBytes = 255 - 9 - 8;

// The one rule that turns any text into a file name Windows and Linux accept: the last path
// component, with control characters and <>:"/\|?* replaced by "_", trimmed, without trailing dots
// and spaces, a reserved device name prefixed with "_", at most 200 characters and at most
// kMaxFileNameBytes bytes (cut at a character boundary). The result may be empty.
std::string sanitize_file_name(std::string_view name);

// The last non-empty path segment of an absolute address, percent-decoded and sanitised; none when
// that leaves nothing.
std::optional<std::string> file_name_from_url(std::string_view url);

// The extension (without the dot) for a few common content types.
std::optional<std::string> extension_for_mime(std::string_view content_type);

}  // namespace vyk
