#pragma once
// The state one stream download shares between its job, its piece workers and their fetches.
// The job builds it once per run; workers take piece indices from `pending`, share keys through
// `keys`, and count finished pieces in the atomic counters, which the job reads without a lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/cancellation.h"
#include "engine/hls/decrypt.h"
#include "engine/hls/piece_files.h"
#include "engine/hls/playlist.h"
#include "engine/transfer/http_client.h"
#include "engine/transfer/job_context.h"
#include "engine/transfer/request_context.h"
#include "engine/transfer/speed_limiter.h"

namespace vyk {

// The largest piece accepted. Pieces are seconds of video, a few MiB at most even at high
// bitrates; the bound keeps a hostile or broken server from filling the disk with one "piece"
// that never ends.
inline constexpr std::uint64_t kMaxPieceBytes = 256ull * 1024 * 1024;

struct HlsWork {
  // The download's request: the base of every playlist, key and piece request.
  RequestContext request;
  // Its `cancel` is a child of the download's token; the job also cancels it alone on the first
  // worker error.
  TransferParams transfer;
  // The largest piece accepted; tests lower it.
  std::uint64_t max_piece_bytes = kMaxPieceBytes;
  // The pieces of the chosen media playlist; a piece's index is its place here.
  std::vector<MediaSegment> segments;
  // The pieces folder, held open for the whole run.
  PartsFolder parts;

  // Lock order: keys_mutex may be held while pending_mutex is taken, never the other way round.
  std::mutex pending_mutex;
  std::deque<std::uint32_t> pending;  // guarded by pending_mutex
  // Held from the look-up until the key is in the map or its fetch failed, so a key shared by many
  // pieces is fetched once.
  std::mutex keys_mutex;
  std::map<std::string, AesKey> keys;  // guarded by keys_mutex
  // Keys whose fetch failed for good (a wrong length, a refusal): workers that waited for the
  // same key take the failure instead of asking the server again. Guarded by keys_mutex.
  std::map<std::string, EngineError> failed_keys;

  std::atomic<std::uint64_t> bytes_done{0};       // bytes of finished pieces, as written
  std::atomic<std::uint64_t> ms_done{0};          // playing time of finished pieces
  std::atomic<std::uint64_t> bytes_in_flight{0};  // bytes received by fetches still running
  std::atomic<std::uint32_t> pieces_done{0};
};

}  // namespace vyk
