#pragma once
// Fetching playlists and resolving an address to the one media playlist that will be downloaded:
// a media playlist is taken as it is; from a master playlist one quality is chosen (the one asked
// for, else the remembered bandwidth, else the best) and its media playlist fetched. No retries and
// no time limit of their own beyond what the caller passes: the job retries transient failures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/cancellation.h"
#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/hls/playlist.h"
#include "engine/transfer/deadline.h"
#include "engine/transfer/http_client.h"
#include "engine/transfer/request_context.h"

namespace vyk {

// Playlists are held whole in memory; a larger body is not a playlist.
inline constexpr std::uint64_t kMaxPlaylistBytes = 16 * 1024 * 1024;

struct ResolvedPlaylist {
  // The chosen quality's bandwidth; for a media playlist address, the remembered one passed in.
  std::optional<std::uint64_t> bandwidth;
  MediaPlaylist media;
  std::string media_url;
  // The master playlist the quality was chosen from; none when the address was a media playlist.
  std::optional<MasterPlaylist> master;
};

// GETs `url` with the download's headers (cookies dropped for another host) and returns the body
// as UTF-8 text, invalid sequences replaced. `Net`, `Http`, `Other` "not an HLS playlist" for a
// body above 16 MiB (announced or read), `BadUrl` for an address that is not http(s), `Stalled`
// when `deadline` passes, `Cancelled` when `cancel` fires.
Result<std::string> fetch_playlist(const HttpClient& client, const RequestContext& request,
                                   std::string_view url, const CancellationToken& cancel,
                                   Deadline deadline);

// Fetches and parses `url` (relative addresses resolve against `url` as asked for, not where a
// redirect led) and, for a master playlist, the chosen quality's media playlist. `Other` "nested
// master playlists are not supported" when that is a master again. One `deadline` covers the whole
// resolution.
Result<ResolvedPlaylist> resolve_media_playlist(const HttpClient& client,
                                                const RequestContext& request, std::string_view url,
                                                const std::optional<std::string>& requested_variant,
                                                std::optional<std::uint64_t> remembered_bandwidth,
                                                const CancellationToken& cancel, Deadline deadline);

}  // namespace vyk
