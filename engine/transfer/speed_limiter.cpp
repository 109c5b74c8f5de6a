#include "engine/transfer/speed_limiter.h"

#include <algorithm>
#include <chrono>

#include "engine/core/text.h"

namespace vyk {

SpeedLimiter::SpeedLimiter(std::uint64_t rate)
    : rate_(rate), last_(SteadyClock::now()), tokens_rate_(rate) {}

std::uint64_t SpeedLimiter::rate_from_kib(std::uint64_t kib) {
  return saturating_mul(kib, 1024);
}

void SpeedLimiter::set_rate(std::uint64_t rate) {
  rate_.store(rate, std::memory_order_relaxed);
  std::lock_guard lock(sleep_mutex_);
  ++rate_epoch_;
  rate_changed_.notify_all();
}

std::size_t SpeedLimiter::chunk_hint() const {
  const std::uint64_t rate = this->rate();
  if (rate == 0) return SIZE_MAX;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 8, 16 * 1024, 1024 * 1024));
}

bool SpeedLimiter::acquire(std::uint64_t n, const CancellationToken& cancel) {
  const std::uint64_t rate = this->rate();
  if (rate == 0) return !cancel.is_cancelled();
  const double r = static_cast<double>(rate);

  double wait_secs = 0.0;
  {
    std::lock_guard lock(bucket_mutex_);
    const auto now = SteadyClock::now();
    if (tokens_rate_ != rate) {
      // Keep the time an old debt takes, not its bytes.
      if (tokens_ < 0.0 && tokens_rate_ != 0) tokens_ *= r / static_cast<double>(tokens_rate_);
      tokens_rate_ = rate;
    }
    const double elapsed = now > last_ ? std::chrono::duration<double>(now - last_).count() : 0.0;
    tokens_ = std::min(tokens_ + elapsed * r, r * 0.25) - static_cast<double>(n);
    last_ = now;
    if (tokens_ >= 0.0) return !cancel.is_cancelled();
    wait_secs = -tokens_ / r;
  }

  std::unique_lock lock(sleep_mutex_);
  auto until = deadline_after(std::chrono::duration<double>(wait_secs));
  std::uint64_t seen_epoch = rate_epoch_;
  std::uint64_t slept_rate = rate;
  for (;;) {
    // The rate is looked at again before every sleep, the first one too: a change that came
    // between reading the rate above and taking the lock has already woken whoever slept, and
    // this caller would otherwise sleep out its whole debt at the old rate.
    const std::uint64_t now_rate = this->rate();
    if (now_rate == 0) return !cancel.is_cancelled();
    if (now_rate > slept_rate) {
      // A raised limit shortens what is left of the sleep in proportion; a lowered one never
      // lengthens it.
      const auto now = SteadyClock::now();
      if (until > now) {
        const double left = std::chrono::duration<double>(until - now).count();
        until =
            deadline_after(std::chrono::duration<double>(left * static_cast<double>(slept_rate) /
                                                         static_cast<double>(now_rate)),
                           now);
      }
      slept_rate = now_rate;
    }
    const bool changed =
        cancel.wait_until(rate_changed_, lock, until, [&] { return rate_epoch_ != seen_epoch; });
    if (cancel.is_cancelled()) return false;
    if (!changed) return true;  // the full time passed
    seen_epoch = rate_epoch_;
  }
}

}  // namespace vyk
