#pragma once
// The one global speed limit: a token bucket shared by every connection of every download. A
// connection that received a chunk calls `acquire` with its length before writing it; while the
// bucket is in debt the call sleeps until the debt is paid. The bucket holds at most a quarter of a
// second of transfer, so together the callers never exceed the rate by more than that burst.
//
// The rate is a word of its own, read once per call without the lock (0 means no limit). When the
// rate changes, a debt counted at the old rate is rescaled so that it still takes the time it would
// have taken (a lowered rate must not leave connections asleep for minutes on bytes that came in
// at the old one), and connections already asleep wake early when the rate was raised or switched
// off.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/core/cancellation.h"
#include "engine/transfer/deadline.h"

namespace vyk {

class SpeedLimiter {
 public:
  // `rate`: bytes per second, 0 for no limit.
  explicit SpeedLimiter(std::uint64_t rate = 0);
  SpeedLimiter(const SpeedLimiter&) = delete;
  SpeedLimiter& operator=(const SpeedLimiter&) = delete;

  // KiB per second (a setting) as bytes per second, saturating.
  static std::uint64_t rate_from_kib(std::uint64_t kib);

  std::uint64_t rate() const { return rate_.load(std::memory_order_relaxed); }
  // A plain store of the new rate; the bucket itself is left as it is.
  void set_rate(std::uint64_t rate);

  // Returns once `n` more bytes may pass. False when `cancel` fired first; the bytes stay charged,
  // and the next caller pays for them.
  bool acquire(std::uint64_t n, const CancellationToken& cancel);

  // A read size that keeps each charge near a fraction of the burst, so that a slow limit is met
  // in small steps rather than by one long sleep per large chunk. SIZE_MAX when unlimited.
  std::size_t chunk_hint() const;

 private:
  std::atomic<std::uint64_t> rate_;

  // Lock order: bucket_mutex_ and sleep_mutex_ are never held together.
  std::mutex bucket_mutex_;
  double tokens_ = 0.0;            // bytes; negative is a debt
  SteadyClock::time_point last_;   // when tokens_ was last brought up to date
  std::uint64_t tokens_rate_ = 0;  // the rate tokens_ was counted at

  // Sleepers wait here and are woken when the rate changes.
  std::mutex sleep_mutex_;
  std::condition_variable_any rate_changed_;
  std::uint64_t rate_epoch_ = 0;  // guarded by sleep_mutex_
};

}  // namespace vyk
