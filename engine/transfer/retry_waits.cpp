/*
 * Holds one deadline per ticket from begin to end and reports the earliest of them together with
 * the error entered last.
 */
#include "engine/transfer/retry_waits.h"

#include <algorithm>

namespace vyk {

std::uint64_t RetryWaits::begin(std::string error, Clock::time_point until) {
  std::lock_guard lock(mutex_);
  last_error_ = std::move(error);
  const std::uint64_t ticket = next_ticket_++;
  waits_.emplace(ticket, until);
  return ticket;
}

void RetryWaits::end(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  waits_.erase(ticket);
}

std::optional<RetryWaits::Note> RetryWaits::current(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (waits_.empty()) return std::nullopt;
  Clock::time_point first = Clock::time_point::max();
  for (const auto& [ticket, until] : waits_) first = std::min(first, until);
  // Rounded up: 1.2 s left shows as 2. A deadline already past gives 0, as a negative count would
  // wrap in the cast.
  const auto left = first > now ? std::chrono::ceil<std::chrono::seconds>(first - now).count() : 0;
  return Note{last_error_, static_cast<std::uint64_t>(left)};
}

}  // namespace vyk
