#include "engine/manager/link_probe.h"

#include <fmt/format.h>

#include "engine/core/json_write.h"
#include "engine/core/text.h"
#include "engine/hls/hls_texts.h"
#include "engine/hls/numbers.h"
#include "engine/hls/playlist_fetch.h"
#include "engine/hls/stream_names.h"
#include "engine/manager/category_choice.h"
#include "engine/manager/manager.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/hls_sniff.h"
#include "engine/transfer/job_context.h"
#include "engine/transfer/probe.h"
#include "engine/transfer/url.h"

namespace vyk {
namespace {

// Read after all network traffic, so the state lock is never held while the probe waits.
std::string category_of(Manager& manager, std::string_view file_name, std::string_view url) {
  return category_for(manager.settings().categories, file_name, url);
}

double total_duration(const MediaPlaylist& media) {
  double sum = 0;
  for (const auto& s : media.segments) sum += s.duration;
  return sum;
}

Result<ProbeResult> probe_stream(Manager& manager, const HttpClient& client,
                                 const RequestContext& context, const HttpProbe& probe,
                                 const CancellationToken& cancel, Deadline deadline) {
  auto resolved = VYK_TRY(resolve_media_playlist(client, context, probe.final_url, std::nullopt,
                                                 std::nullopt, cancel, deadline));
  const MediaPlaylist& media = resolved.media;
  // A protected stream is reported as such even when it is live too: that is the lasting reason.
  if (media.drm) return EngineError::other(fmt::format(hls_texts::kProtected, *media.drm));
  if (!media.ended) return EngineError::other(std::string(hls_texts::kLive));

  const double duration = total_duration(media);
  ProbeResult r;
  r.url = context.url;
  r.final_url = probe.final_url;
  r.file_name = stream_file_name(file_name_from_url(probe.final_url).value_or("video"),
                                 stream_extension(media));
  r.category = category_of(manager, r.file_name, r.url);
  // The same estimate the first quality of the list gets.
  if (resolved.bandwidth && *resolved.bandwidth != 0 && duration > 0) {
    r.size =
        hls_numbers::saturating_u64(static_cast<double>(*resolved.bandwidth) * duration * 0.125);
  }
  if (resolved.master) r.variants = probe_variants(*resolved.master, duration);
  r.resumable = true;
  r.content_type = probe.content_type;
  r.stream = true;
  r.duration = duration;
  return r;
}

}  // namespace

Result<ProbeResult> probe_url(Manager& manager, std::string_view url,
                              const std::optional<std::string>& referrer,
                              const std::vector<HeaderPair>& headers,
                              const CancellationToken& cancel) {
  const std::string trimmed(trim_address(utf8_lossy(url)));
  VYK_TRY_VOID(validate_url(trimmed));
  const HttpClient client = manager.client();
  const RequestContext context{trimmed, headers, referrer};
  // A server that accepts and never answers must not hold the probe, its connection and its
  // thread for good: the head comes within the read timeout, and a playlist (up to 16 MiB, the
  // master's and a quality's) within twice that, as the stream job allows it.
  const auto read_timeout = read_timeout_from_secs(manager.settings().read_timeout_secs);

  auto probe = VYK_TRY(probe_http(client, context, cancel, deadline_after(read_timeout)));
  probe.response.reset();  // only the head was wanted; dropping it closes the connection
  if (is_hls(probe.final_url, probe.content_type)) {
    return probe_stream(manager, client, context, probe, cancel,
                        deadline_after(read_timeout, deadline_after(read_timeout)));
  }

  std::string name = probe.file_name
                         ? *probe.file_name
                         : file_name_from_url(probe.final_url)
                               .value_or(file_name_from_url(trimmed).value_or("download"));
  // Any dot counts as an extension already: "tool-1.2" keeps its form. The extension may take the
  // name past the limits of a file name; sanitised again, its stem gives way now rather than when
  // the download is added under another name than the one shown.
  if (name.find('.') == std::string::npos && probe.content_type) {
    if (auto ext = extension_for_mime(*probe.content_type)) {
      name = sanitize_file_name(name + "." + *ext);
    }
  }

  ProbeResult r;
  r.url = trimmed;
  r.final_url = probe.final_url;
  r.category = category_of(manager, name, trimmed);
  r.file_name = std::move(name);
  r.size = probe.size;
  r.resumable = probe.resumable;
  r.content_type = probe.content_type;
  return r;
}

void write_json(json::Writer& w, const StreamVariant& v) {
  w.begin_object();
  w.field("url", v.url);
  w.field("bandwidth", v.bandwidth);
  w.field("resolution", v.resolution);
  w.field("codecs", v.codecs);
  w.field("video_only", v.video_only);
  w.field("audio_only", v.audio_only);
  w.field("size", v.size);
  w.end_object();
}

void write_json(json::Writer& w, const ProbeResult& r) {
  w.begin_object();
  w.field("url", r.url);
  w.field("final_url", r.final_url);
  w.field("file_name", r.file_name);
  w.field("size", r.size);
  w.field("resumable", r.resumable);
  w.field("content_type", r.content_type);
  w.field("category", r.category);
  w.field("stream", r.stream);
  w.field("variants", r.variants);
  w.field("duration", r.duration);
  w.end_object();
}

}  // namespace vyk
