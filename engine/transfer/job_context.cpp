/*
 * Turns settings into bounded values for a job and counts connections while they wait to retry.
 */
#include "engine/transfer/job_context.h"

#include <algorithm>
#include <limits>

#include "engine/core/text.h"

namespace vyk {

bool wait_to_retry(LiveStats& stats, const CancellationToken& cancel,
                   std::chrono::milliseconds delay) {
  stats.retrying.fetch_add(1);
  const bool waited = cancel.sleep_for(delay);
  // Reached after a cancelled wait too, so no stale count remains.
  stats.retrying.fetch_sub(1);
  return waited;
}

std::uint64_t min_segment_from_kib(std::uint64_t kib) {
  return saturating_mul(kib, 1024);
}

std::chrono::seconds read_timeout_from_secs(std::uint64_t secs) {
  using Rep = std::chrono::seconds::rep;
  // Without this cap, a huge setting could turn negative in the cast; 0 becomes 5.
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  return std::chrono::seconds(static_cast<Rep>(std::clamp<std::uint64_t>(secs, 5, max)));
}

std::uint32_t clamp_connection_limit(std::uint32_t connections) {
  return std::clamp<std::uint32_t>(connections, 1, 64);
}

}  // namespace vyk
