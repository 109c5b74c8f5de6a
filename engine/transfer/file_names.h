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
// The most characters of a sanitised name.
inline constexpr std::size_t kMaxFileNameChars = 200;
// The longest name a file system takes: a sanitised name numbered (" (N)", when its download is
// added and again when it finishes) may go past kMaxFileNameBytes, never past this.
inline constexpr std::size_t kMaxChosenFileNameBytes = 255;

// The highest number a free-name search tries (" (2)" up to " (99999)"): more than a browser
// hands over of one link in any session (a batch holds at most 1,000), while a path the system
// reads differently from its text (one holding a NUL, say), where every name looks taken, ends
// after a fraction of a second of looking instead of running on for good.
inline constexpr std::uint64_t kMaxNumberedName = 99999;
// Failure of a free-name search: the wanted name and the folder.
inline constexpr std::string_view kNoFreeNameText = "no free file name for {} in {}";

// Unicode's control characters: U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control_character(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}
// True when UTF-8 `text` holds a control character. A NUL among them ends the path every system
// call sees, so a folder or name holding one names another place than its text says.
bool has_control_character(std::string_view text);

// The one rule that turns any text into a file name Windows and Linux accept: the last path
// component, without the characters that steer text direction (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), with control characters and <>:"/\|?* replaced by "_", without white
// space at either end and dots at the end, at most kMaxFileNameChars characters and at most
// kMaxFileNameBytes bytes, and a reserved device name prefixed with "_". A longer name is cut in
// its stem at a character boundary, keeping its extension and the " (n)" of a numbered name; the
// cut is trimmed again. The result may be empty; when it is not, it passes is_chosen_file_name,
// and sanitising it again leaves it as it is.
std::string sanitize_file_name(std::string_view name);

// True when `name` is a file name this program could have chosen: what sanitize_file_name makes
// of some text (never empty, "." or ".."; no separator, NUL or other control character; valid
// UTF-8; no white space at either end, no dot at the end; no reserved device name), or such a name
// numbered by numbered_file_name, which may take it past the cut's limits up to
// kMaxChosenFileNameBytes. A name read back from anywhere (a state file, a request) is held to
// this before it is joined to a folder: one that fails it can name another place than its text.
bool is_chosen_file_name(std::string_view name);

// The last non-empty path segment of an absolute address, percent-decoded and sanitised; none when
// that leaves nothing.
std::optional<std::string> file_name_from_url(std::string_view url);

// The candidate names for `name` in order: "name" for n = 1, then "stem (n).ext" (the extension
// split at the last dot that is not the first character). A name that is itself a numbered form
// (`numbered_name_parts`) goes on from its number instead of stacking a second one: "storm0 (2)"
// gives "storm0 (3)", "storm0 (4)", ..., never "storm0 (2) (2)". Finished files, new downloads,
// downloads fetched again, streams and repairs at start are all numbered by this one rule, so a
// stream's pieces folder and its finished file get the same number.
std::string numbered_file_name(const std::string& name, std::uint64_t n);

// A name of the form numbered_file_name makes: "stem (k).ext" (or "stem (k)") with k from 2 up,
// written without a leading zero. Any other name - "x (1).bin", "x (02).bin", "x(2).bin" - is a
// name of its own and is numbered as a whole. `base` is the name k was added to ("storm0 (3).mp4"
// gives "storm0.mp4" and 3).
struct NumberedName {
  std::string base;
  std::uint64_t number = 0;
};
std::optional<NumberedName> numbered_name_parts(const std::string& name);

// The extension (without the dot) for a few common content types.
std::optional<std::string> extension_for_mime(std::string_view content_type);

}  // namespace vyk
