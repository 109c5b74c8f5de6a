/*
 * Picks the best size figure available from exact values, measured progress or stated bandwidth,
 * without keeping state between calls.
 */
#include "engine/hls/size_estimate.h"

#include "engine/hls/numbers.h"

namespace vyk {

std::optional<std::uint64_t> estimate_stream_size(const StreamProgress& p,
                                                  std::uint32_t piece_count, double total_duration,
                                                  std::optional<std::uint64_t> bandwidth,
                                                  std::optional<std::uint64_t> final_size) {
  if (final_size) return final_size;
  if (p.pieces_done == piece_count) return p.bytes_done + p.bytes_in_flight;
  const double seconds_done = static_cast<double>(p.ms_done) / 1000.0;
  // The thresholds also keep the divisor above zero. Example: 3,000,000 bytes over 12 s of a 600 s
  // stream give 150,000,000.
  if (p.pieces_done >= 2 && seconds_done > 1.0) {
    return hls_numbers::saturating_u64(static_cast<double>(p.bytes_done) / seconds_done *
                                       total_duration);
  }
  // Bits become bytes through 0.125: 600 s at 2,000,000 gives 150,000,000.
  if (bandwidth && *bandwidth != 0 && total_duration > 0) {
    return hls_numbers::saturating_u64(total_duration * static_cast<double>(*bandwidth) * 0.125);
  }
  return std::nullopt;
}

}  // namespace vyk
