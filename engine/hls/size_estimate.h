#pragma once
// The size shown for a stream while it downloads. Piece sizes are not known before they are
// fetched and asking for each would cost a request per piece, so the size is extrapolated: from
// the bytes per second of playing time of the pieces finished so far, or, before there are enough
// of those, from the bandwidth the playlist states for the quality.

#include <cstdint>
#include <optional>

namespace vyk {

struct StreamProgress {
  std::uint64_t bytes_done = 0;       // bytes of finished pieces
  std::uint64_t bytes_in_flight = 0;  // bytes of pieces still arriving
  std::uint64_t ms_done = 0;          // playing time of finished pieces
  std::uint32_t pieces_done = 0;
};

// The estimate, first rule that applies: the final size when given; the bytes so far once every
// piece is done; bytes_done per second of finished playing time times the total duration once at
// least 2 pieces and more than 1 second are done; the duration times the bandwidth; else none.
std::optional<std::uint64_t> estimate_stream_size(const StreamProgress& progress,
                                                  std::uint32_t piece_count, double total_duration,
                                                  std::optional<std::uint64_t> bandwidth,
                                                  std::optional<std::uint64_t> final_size);

}  // namespace vyk
