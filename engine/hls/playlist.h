#pragma once
// The HLS playlist model and its parser. A master playlist lists the qualities of a stream, a media
// playlist the pieces of one quality. Every URI is resolved against the playlist's own address
// while parsing, so the records hold absolute http(s) addresses only. Pure functions: no network,
// no files, no state between calls.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"

namespace vyk {

using Iv = std::array<std::uint8_t, 16>;

// Part of a resource: `length` bytes from `offset`. The parser guarantees that offset + length
// fits in 64 bits.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The written form "length[@offset]".
struct ByteRangeSpec {
  std::uint64_t length = 0;
  std::optional<std::uint64_t> offset;
  bool operator==(const ByteRangeSpec&) const = default;
};

// An AES-128 key in force for a piece.
struct SegmentKey {
  std::string uri;
  std::optional<Iv> iv;  // none: derived from the piece's sequence number
  bool operator==(const SegmentKey&) const = default;
};

struct MediaSegment {
  std::string uri;
  double duration = 0;  // seconds from #EXTINF, 0 when missing or unreadable
  std::optional<ByteRange> range;
  // None: stored in the clear. One record for all the pieces a key line covers: its address may be
  // as long as the playlist, and a copy per piece would multiply it by their number.
  std::shared_ptr<const SegmentKey> key;
  std::uint64_t sequence = 0;
};

struct InitSegment {
  std::string uri;
  std::optional<ByteRange> range;
};

struct MediaPlaylist {
  std::vector<MediaSegment> segments;
  std::optional<InitSegment> init;
  // The first key method this system cannot decrypt ("METHOD keyformat"); set means protected.
  std::optional<std::string> drm;
  bool ended = false;  // #EXT-X-ENDLIST seen: a finished stream, not a live one
};

struct MasterVariant {
  std::optional<std::uint64_t> bandwidth;  // bits per second
  std::string uri;
  std::optional<std::string> resolution;
  std::optional<std::string> codecs;
  std::optional<std::string> audio;  // audio group id
};

struct MasterPlaylist {
  std::vector<MasterVariant> variants;  // never empty
  // GROUP-IDs of the AUDIO renditions that have a playlist of their own, in playlist order.
  std::vector<std::string> audio_groups;
};

using ParsedPlaylist = std::variant<MasterPlaylist, MediaPlaylist>;

// Attribute name (upper case) to value; one value per name.
using AttributeList = std::map<std::string, std::string>;

// The most pieces a media playlist may list. A day of one-second pieces is 86,400; the bound
// keeps what a playlist of 16 MiB could list (8 million one-letter lines) from taking gigabytes
// and minutes before the first piece is asked for.
inline constexpr std::size_t kMaxPieces = 1'000'000;

// `Other` "not an HLS playlist", "the playlist lists no qualities", the too-many-pieces text (or
// the byte-range text) of hls_texts.h, or `BadUrl` for an address that cannot be resolved or is
// not http(s).
Result<ParsedPlaylist> parse_playlist(std::string_view text, std::string_view playlist_url);

AttributeList parse_attribute_list(std::string_view text);
std::optional<ByteRangeSpec> parse_byte_range(std::string_view text);
std::optional<Iv> parse_iv(std::string_view text);

}  // namespace vyk
