#pragma once
// What a link leads to, asked before it is added: the Add dialog shows the answer while the user
// picks a name, a folder and a stream quality. One probing GET (only its head is read) on the
// Manager's client; for an HLS playlist also the playlist and, for a master playlist, the best
// quality's media playlist. A probe stores nothing and reports no event.
//
// Threading: blocks on the network; run it off the main thread. The Manager's locks are taken
// only to copy the client out and, after all network traffic, to read the categories.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cancellation.h"
#include "engine/core/engine_error.h"
#include "engine/core/json_fwd.h"
#include "engine/core/result.h"
#include "engine/hls/variants.h"
#include "engine/records/download_record.h"

namespace vyk {

class Manager;

struct ProbeResult {
  std::string url;                    // the address given, white space trimmed
  std::string final_url;              // after redirects (for a stream, the playlist's address)
  std::string file_name;              // never empty
  std::optional<std::uint64_t> size;  // for a stream, an estimate
  bool resumable = false;             // always true for a stream
  std::optional<std::string> content_type;
  std::string category;  // matched against `url`, not `final_url`
  bool stream = false;
  std::vector<StreamVariant> variants;  // a master playlist's qualities, best first
  std::optional<double> duration;       // a stream's playing time in seconds
  bool operator==(const ProbeResult&) const = default;
};

void write_json(json::Writer& w, const ProbeResult& r);
void write_json(json::Writer& w, const StreamVariant& v);

// Probes `url` with the Manager's client and categories. Errors are the engine's: `BadUrl`,
// `Net`, `Http`, and `Other` for a playlist that cannot be read, a protected stream ("this video
// is protected (DRM: {}) and cannot be saved") or a live one; `Stalled` when the head does not
// come within the read timeout of the settings (a playlist within twice that). No retries;
// `cancel` ends the probe early with `Cancelled`.
Result<ProbeResult> probe_url(Manager& manager, std::string_view url,
                              const std::optional<std::string>& referrer,
                              const std::vector<HeaderPair>& headers,
                              const CancellationToken& cancel = CancellationToken());

}  // namespace vyk
