#pragma once
// One GET of a piece, a key or the initialisation segment into memory, through the speed limiter,
// with a stall limit on the head and on every chunk, and counting into the shared counters.
// It never retries: the workers and the job decide about retries.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/hls/hls_work.h"
#include "engine/hls/playlist.h"
#include "engine/transfer/deadline.h"

namespace vyk {

// The first reservation of a piece buffer with an announced length is at most this; without one
// it is 1 MiB. The buffer grows as chunks arrive.
inline constexpr std::uint64_t kMaxPieceReserve = 64ull * 1024 * 1024;

// Fetches `url`, or only `range` of it (Range "bytes=offset-last"; a server that ignores the range
// is read only as far as the range needs, and the bytes before it are dropped as they arrive).
// Counts every received chunk into the LiveStats byte counter and `bytes_in_flight` (the latter
// given back when the call ends, however it ends) and one active connection while the body
// streams. Errors: `Net`, `Http`, `Stalled` (no head or no chunk within the read timeout, or
// `overall` passed), `Truncated`, `Cancelled` (the work token), `BadUrl`, and `Other` for a piece
// above the work's max_piece_bytes or a range whose end does not fit in 64 bits.
Result<std::vector<std::uint8_t>> fetch_piece(const std::optional<ByteRange>& range, HlsWork& work,
                                              std::string_view url, Deadline overall = kNoDeadline);

}  // namespace vyk
