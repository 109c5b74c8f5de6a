#pragma once
// One GET of a piece, a key or the initialisation segment, through the speed limiter, with a stall
// limit on the head and on every chunk, and counting into the shared counters. The piece's bytes
// go to a sink as they arrive (its file, through decryption when the piece is encrypted), so no
// piece is ever held whole in memory: what a fetch holds is the chunk in hand, whatever the size
// of the body. It never retries: the workers and the job decide about retries.
//
// What the bytes are is checked on the way: a whole body the server compressed although asked
// not to is decoded (a compressed range fails: its bytes are not the piece's), and a reply
// labelled as a web page whose body begins as one (a server's error page sent with 200) fails as
// a network error, so it is retried and never becomes part of the video.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/hls/hls_work.h"
#include "engine/hls/playlist.h"
#include "engine/transfer/deadline.h"

namespace vyk {

// Where the bytes of a piece go, in order, as they arrive; its error ends the fetch with it.
using PieceSink = std::function<Result<void>(std::span<const std::uint8_t>)>;

// Fetches `url`, or only `range` of it (Range "bytes=offset-last"; a server that ignores the range
// is read only as far as the range needs, and the bytes before it are dropped as they arrive),
// handing the piece's bytes to `sink`. The piece's length, once the body ended as it should;
// after an error the sink has had part of the piece, which the caller throws away.
// Counts every received chunk into the LiveStats byte counter and `bytes_in_flight` (the latter
// given back when the call ends, however it ends) and one active connection while the body
// streams. Errors: the sink's, `Net` (a web page too), `Http`, `Stalled` (no head or no chunk
// within the read timeout, or `overall` passed), `Truncated`, `Cancelled` (the work token),
// `BadUrl`, and `Other` for a piece above the work's max_piece_bytes, a range whose end does not
// fit in 64 bits, a compressed range or a body that cannot be decoded.
Result<std::uint64_t> fetch_piece(const std::optional<ByteRange>& range, HlsWork& work,
                                  std::string_view url, const PieceSink& sink,
                                  Deadline overall = kNoDeadline);

}  // namespace vyk
