#pragma once
// Choosing among the qualities of a master playlist: their order of preference, the lookup of a
// remembered one, and the list the Add dialog shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/hls/playlist.h"

namespace vyk {

// One quality as the link probe reports it.
struct StreamVariant {
  std::string url;
  std::optional<std::uint64_t> bandwidth;
  std::optional<std::string> resolution;
  std::optional<std::string> codecs;
  bool video_only = false;  // the sound is in a separate playlist that is never downloaded
  bool audio_only = false;
  std::optional<std::uint64_t> size;  // estimated bytes
  bool operator==(const StreamVariant&) const = default;
};

// True when `variant` is given and its audio group is one of `audio_groups` (exact text).
bool has_separate_audio(const MasterVariant* variant, const std::vector<std::string>& audio_groups);

// The variants in order of preference: those with their sound inside first, then by bandwidth
// from high to low (none counting as 0); ties keep playlist order.
std::vector<const MasterVariant*> sort_variants(const MasterPlaylist& master);

// The first variant whose uri equals `uri` exactly, searched in playlist order.
const MasterVariant* find_variant_by_uri(const std::vector<MasterVariant>& variants,
                                         std::string_view uri);

// One StreamVariant per variant, in preference order; `duration` is the stream's length in
// seconds and gives the size estimate.
std::vector<StreamVariant> probe_variants(const MasterPlaylist& master, double duration);

// The text the link probe wraps in `Other` for a master playlist inside a master playlist.
std::string nested_master_error();

}  // namespace vyk
