#pragma once
// Why a running download waits, and for how long. Every wait to retry (a connection's, the first
// request's, a stream piece's, a wait for free file descriptors) is entered here with the error it
// waits out, so that the pages can show the reason and when the next try comes instead of a bare
// "retrying" (a dead link otherwise sits at "retrying" for minutes at a time with no reason shown).
//
// Thread-safe: its own lock, held only to note or copy a few values and never together with
// another lock.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vyk {

class RetryWaits {
 public:
  using Clock = std::chrono::steady_clock;

  struct Note {
    // The display text of the latest failure being waited out.
    std::string error;
    // Whole seconds, rounded up, until the first of the waits ends.
    std::uint64_t next_try_in = 0;
  };

  // A wait until `until` after `error`; it lasts until `end` is called with the ticket.
  std::uint64_t begin(std::string error, Clock::time_point until);
  void end(std::uint64_t ticket);

  // While at least one wait lasts: why, and when the next try is.
  std::optional<Note> current(Clock::time_point now = Clock::now()) const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::string last_error_;
  std::map<std::uint64_t, Clock::time_point> waits_;  // by ticket: when each ends
  std::uint64_t next_ticket_ = 0;
};

}  // namespace vyk
