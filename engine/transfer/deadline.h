#pragma once
// Deadlines for network waits. A read timeout comes from the user's settings and may be huge, so
// the instant it gives is computed without overflowing the clock.

#include <chrono>

namespace vyk {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

inline constexpr Deadline kNoDeadline = Deadline::max();

// now + d, or the farthest instant when that would not fit (anything beyond about half the
// clock's range counts as never).
template <class Rep, class Period>
Deadline deadline_after(std::chrono::duration<Rep, Period> d, Deadline now = SteadyClock::now()) {
  if (d <= std::chrono::duration<Rep, Period>::zero()) return now;
  using Secs = std::chrono::duration<double>;
  const double room = std::chrono::duration_cast<Secs>(Deadline::max() - now).count();
  if (std::chrono::duration_cast<Secs>(d).count() >= room / 2) return Deadline::max();
  return now + std::chrono::duration_cast<SteadyClock::duration>(d);
}

}  // namespace vyk
