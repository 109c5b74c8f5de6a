#include "engine/hls/playlist_fetch.h"

#include "engine/core/text.h"
#include "engine/hls/hls_texts.h"
#include "engine/hls/variants.h"

namespace vyk {

namespace {

EngineError not_a_playlist() {
  return EngineError::other(std::string(hls_texts::kNotHlsPlaylist));
}

Result<ParsedPlaylist> fetch_and_parse(const HttpClient& client, const RequestContext& request,
                                       std::string_view url, const CancellationToken& cancel,
                                       Deadline deadline) {
  const std::string text = VYK_TRY(fetch_playlist(client, request, url, cancel, deadline));
  return parse_playlist(text, url);
}

}  // namespace

Result<std::string> fetch_playlist(const HttpClient& client, const RequestContext& request,
                                   std::string_view url, const CancellationToken& cancel,
                                   Deadline deadline) {
  const HeaderMap headers = build_request_headers(request_context_for(request, url));
  HttpResponse response = VYK_TRY(client.get(url, headers, cancel, deadline));
  if (response.status() < 200 || response.status() > 299) {
    return EngineError::http(response.status());
  }
  if (auto announced = response.content_length(); announced && *announced > kMaxPlaylistBytes) {
    return not_a_playlist();
  }
  std::string body;
  for (;;) {
    auto chunk = VYK_TRY(response.read(cancel, deadline));
    if (chunk.empty()) break;
    if (body.size() + chunk.size() > kMaxPlaylistBytes) return not_a_playlist();
    body.append(chunk.data(), chunk.size());
  }
  return utf8_lossy(body);
}

Result<ResolvedPlaylist> resolve_media_playlist(const HttpClient& client,
                                                const RequestContext& request, std::string_view url,
                                                const std::optional<std::string>& requested_variant,
                                                std::optional<std::uint64_t> remembered_bandwidth,
                                                const CancellationToken& cancel,
                                                Deadline deadline) {
  ParsedPlaylist first = VYK_TRY(fetch_and_parse(client, request, url, cancel, deadline));
  if (auto* media = std::get_if<MediaPlaylist>(&first)) {
    return ResolvedPlaylist{remembered_bandwidth, std::move(*media), std::string(url),
                            std::nullopt};
  }
  MasterPlaylist master = std::get<MasterPlaylist>(std::move(first));
  const auto order = sort_variants(master);
  const MasterVariant* chosen = nullptr;
  if (requested_variant) {
    for (const auto* v : order) {
      if (v->uri == *requested_variant) {
        chosen = v;
        break;
      }
    }
  }
  if (!chosen && remembered_bandwidth) {
    for (const auto* v : order) {
      if (v->bandwidth == remembered_bandwidth) {
        chosen = v;
        break;
      }
    }
  }
  if (!chosen) chosen = order.front();  // a master playlist always has a variant

  ParsedPlaylist second = VYK_TRY(fetch_and_parse(client, request, chosen->uri, cancel, deadline));
  if (!std::holds_alternative<MediaPlaylist>(second)) {
    return EngineError::other(nested_master_error());
  }
  ResolvedPlaylist out{chosen->bandwidth, std::get<MediaPlaylist>(std::move(second)), chosen->uri,
                       std::nullopt};
  out.master = std::move(master);  // `chosen` points into it: copy what it held first
  return out;
}

}  // namespace vyk
