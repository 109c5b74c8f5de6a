// The playlist reader: any text a server sends as a playlist. What it accepts holds only absolute
// http(s) addresses, a master at least one quality, a media playlist at most kMaxPieces pieces
// whose byte ranges end within 64 bits, and the names and qualities made from it are what the
// rest of the program can use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "engine/core/text.h"
#include "engine/hls/playlist.h"
#include "engine/hls/stream_names.h"
#include "engine/hls/variants.h"
#include "engine/transfer/file_names.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;

constexpr std::string_view kPlaylistUrl = "https://media.example.com/live/index.m3u8";

bool is_http_address(std::string_view uri) {
  return ascii_istarts_with(uri, "http://") || ascii_istarts_with(uri, "https://");
}

void check_range(const std::optional<ByteRange>& range) {
  if (range) FUZZ_CHECK(range->offset <= UINT64_MAX - range->length);
}

void check_media(const MediaPlaylist& media) {
  FUZZ_CHECK(media.segments.size() <= kMaxPieces);
  for (const MediaSegment& s : media.segments) {
    FUZZ_CHECK(is_http_address(s.uri));
    check_range(s.range);
    if (s.key) FUZZ_CHECK(is_http_address(s.key->uri));
  }
  if (media.init) {
    FUZZ_CHECK(is_http_address(media.init->uri));
    check_range(media.init->range);
  }
  // The name the stream is saved under, from its first piece's address as from the playlist's.
  const std::string extension = stream_extension(media);
  const std::string from =
      media.segments.empty() ? std::string(kPlaylistUrl) : media.segments[0].uri;
  const std::string name = stream_file_name(file_name_from_url(from).value_or("video"), extension);
  FUZZ_CHECK(is_chosen_file_name(name));
}

void check_master(const MasterPlaylist& master) {
  FUZZ_CHECK(!master.variants.empty());
  for (const MasterVariant& v : master.variants) FUZZ_CHECK(is_http_address(v.uri));
  const auto sorted = sort_variants(master);
  FUZZ_CHECK(sorted.size() == master.variants.size());
  const auto offered = probe_variants(master, 3600.0);
  FUZZ_CHECK(offered.size() == master.variants.size());
  for (const StreamVariant& v : offered) FUZZ_CHECK(is_http_address(v.url));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto parsed = parse_playlist(text, kPlaylistUrl); parsed.ok()) {
    if (const auto* media = std::get_if<MediaPlaylist>(&parsed.value())) check_media(*media);
    if (const auto* master = std::get_if<MasterPlaylist>(&parsed.value())) check_master(*master);
  }
  // The attribute and number forms on their own, as a tag's value.
  (void)parse_attribute_list(text);
  (void)parse_byte_range(text);
  (void)parse_iv(text);
  return 0;
}
