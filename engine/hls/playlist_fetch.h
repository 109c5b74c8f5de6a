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
  // The media playlist's address as asked for: the chosen quality's address in the master
  // playlist, or the address given.
  std::string media_url;
  // Where the media playlist was fetched from after redirects: the base of its pieces and keys.
  std::string final_url;
  // The master playlist the quality was chosen from; none when the address was a media playlist.
  std::optional<MasterPlaylist> master;
};

struct FetchedPlaylist {
  // The body as UTF-8 text, invalid sequences replaced.
  std::string text;
  // The address the body came from after redirects: the base of the playlist's relative
  // addresses, as a browser takes it.
  std::string final_url;
};

// GETs `url` with the download's headers (cookies dropped for another host). `Net`, `Http`,
// `Other` "not an HLS playlist" for a body above 16 MiB (announced or read), `BadUrl` for an
// address that is not http(s), `Stalled` when `deadline` passes, `Cancelled` when `cancel` fires.
Result<FetchedPlaylist> fetch_playlist(const HttpClient& client, const RequestContext& request,
                                       std::string_view url, const CancellationToken& cancel,
                                       Deadline deadline);

// Fetches and parses `url` and, for a master playlist, the chosen quality's media playlist. The
// relative addresses of each playlist resolve against where that playlist was fetched from after
// redirects (CDNs and short links serve playlists behind one). `Other` "nested master playlists
// are not supported" when the chosen quality is a master again. One `deadline` covers the whole
// resolution.
Result<ResolvedPlaylist> resolve_media_playlist(const HttpClient& client,
                                                const RequestContext& request, std::string_view url,
                                                const std::optional<std::string>& requested_variant,
                                                std::optional<std::uint64_t> remembered_bandwidth,
                                                const CancellationToken& cancel, Deadline deadline);

}  // namespace vyk
