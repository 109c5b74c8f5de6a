/*
 * Turns an address into one parsed media playlist with at most two fetches. resolve_media_playlist
 * runs fetch_and_parse on the given address and, if that yields a master, again on the variant it
 * picks. Each pass gets the text from fetch_playlist and hands it to parse_playlist. The same
 * cancel token and deadline go to every step, and the first failure ends the resolution and is
 * returned.
 */
#include "engine/hls/playlist_fetch.h"

#include "engine/core/text.h"
#include "engine/hls/hls_texts.h"
#include "engine/hls/variants.h"
#include "engine/transfer/probe.h"

namespace vyk {

namespace {

EngineError not_a_playlist() {
  return EngineError::other(std::string(hls_texts::kNotHlsPlaylist));
}

struct Fetched {
  ParsedPlaylist playlist;
  std::string final_url;
};

Result<Fetched> fetch_and_parse(const HttpClient& client, const RequestContext& request,
                                std::string_view url, const CancellationToken& cancel,
                                Deadline deadline) {
  FetchedPlaylist fetched = VYK_TRY(fetch_playlist(client, request, url, cancel, deadline));
  // Parsing uses final_url as its base, so it has to come before the move below.
  ParsedPlaylist playlist = VYK_TRY(parse_playlist(fetched.text, fetched.final_url));
  return Fetched{std::move(playlist), std::move(fetched.final_url)};
}

}  // namespace

Result<FetchedPlaylist> fetch_playlist(const HttpClient& client, const RequestContext& request,
                                       std::string_view url, const CancellationToken& cancel,
                                       Deadline deadline) {
  const HeaderMap headers = build_request_headers(request_context_for(request, url));
  // A playlist the server compressed although asked not to is decoded, as a download's body is.
  HttpResponse response =
      VYK_TRY(get_whole_body(client, std::string(url), headers, cancel, deadline));
  if (response.status() < 200 || response.status() > 299) {
    return EngineError::http(response.status());
  }
  // An announced length above the limit is refused before the body is read. The length may be
  // absent, so the loop below counts as well.
  if (auto announced = response.content_length(); announced && *announced > kMaxPlaylistBytes) {
    return not_a_playlist();
  }
  std::string body;
  for (;;) {
    auto chunk = VYK_TRY(response.read(cancel, deadline));
    if (chunk.empty()) break;
    // Checked before appending, so body never grows past the limit; exactly 16 MiB still passes.
    if (body.size() + chunk.size() > kMaxPlaylistBytes) return not_a_playlist();
    body.append(chunk.data(), chunk.size());
  }
  return FetchedPlaylist{utf8_lossy(body), response.url()};
}

Result<ResolvedPlaylist> resolve_media_playlist(const HttpClient& client,
                                                const RequestContext& request, std::string_view url,
                                                const std::optional<std::string>& requested_variant,
                                                std::optional<std::uint64_t> remembered_bandwidth,
                                                const CancellationToken& cancel,
                                                Deadline deadline) {
  Fetched first = VYK_TRY(fetch_and_parse(client, request, url, cancel, deadline));
  if (auto* media = std::get_if<MediaPlaylist>(&first.playlist)) {
    // requested_variant plays no part here, as there is nothing to choose from.
    return ResolvedPlaylist{remembered_bandwidth, std::move(*media), std::string(url),
                            std::move(first.final_url), std::nullopt};
  }
  MasterPlaylist master = std::get<MasterPlaylist>(std::move(first.playlist));
  const auto order = sort_variants(master);
  const MasterVariant* chosen = nullptr;
  if (requested_variant) {
    for (const auto* v : order) {
      // Exact match on the resolved address. If the playlist no longer lists it, the choice falls
      // through to the remembered bandwidth, then to the front of the order.
      if (v->uri == *requested_variant) {
        chosen = v;
        break;
      }
    }
  }
  if (!chosen && remembered_bandwidth) {
    for (const auto* v : order) {
      // A variant without a bandwidth never matches, since the remembered value is set here. Among
      // equal bandwidths the first in sorted order wins.
      if (v->bandwidth == remembered_bandwidth) {
        chosen = v;
        break;
      }
    }
  }
  if (!chosen) chosen = order.front();  // a master playlist always has a variant

  Fetched second = VYK_TRY(fetch_and_parse(client, request, chosen->uri, cancel, deadline));
  // Only one level is followed, so a master naming itself cannot loop.
  if (!std::holds_alternative<MediaPlaylist>(second.playlist)) {
    return EngineError::other(nested_master_error());
  }
  ResolvedPlaylist out{chosen->bandwidth, std::get<MediaPlaylist>(std::move(second.playlist)),
                       chosen->uri, std::move(second.final_url), std::nullopt};
  out.master = std::move(master);  // `chosen` points into it: copy what it held first
  return out;
}

}  // namespace vyk
