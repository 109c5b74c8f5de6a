#pragma once
// Names that come from outside (an address, a Content-Disposition header, the user, a browser)
// become file names here, and only here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyk {

// The temporary file of an HTTP download (and of a stream while its pieces are joined), and the
// pieces folder of a stream: the target's name with the suffix appended.
inline constexpr std::string_view kPartSuffix = ".vykpart";
inline constexpr std::string_view kPartsSuffix = ".vykparts";

// Room kept in every sanitised name so that the longest suffixes the engine adds still fit in a
// 255-byte file name: ".vykparts" and a " (N)" of up to five digits.
inline constexpr std::size_t kMaxFileNameBytes = 255 - kPartsSuffix.size() - 8;

// The one rule that turns any text into a file name Windows and Linux accept: the last path
// component, with control characters and <>:"/\|?* replaced by "_", trimmed, without trailing dots
// and spaces, a reserved device name prefixed with "_", at most 200 characters and at most
// kMaxFileNameBytes bytes (cut at a character boundary). The result may be empty.
std::string sanitize_file_name(std::string_view name);

// The last non-empty path segment of an absolute address, percent-decoded and sanitised; none when
// that leaves nothing.
std::optional<std::string> file_name_from_url(std::string_view url);

// The candidate names for `name` in order: "name" for n = 1, then "stem (n).ext" (the extension
// split at the last dot that is not the first character). Finished files, new downloads and
// streams are all numbered by this one rule, so a stream's pieces folder and its finished file get
// the same number.
std::string numbered_file_name(const std::string& name, std::uint64_t n);

// The extension (without the dot) for a few common content types.
std::optional<std::string> extension_for_mime(std::string_view content_type);

}  // namespace vyk
