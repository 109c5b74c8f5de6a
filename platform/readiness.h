#pragma once
// Readiness of many sockets on one thread (epoll): a caller names the sockets it wants to hear
// about, each with a key of its own, and one thread waits for any of them, or for a wake-up from
// another thread. Watching, changing and forgetting may be done from any thread, also while the
// waiting thread sleeps.
//
// A watch belongs to its key, not to the descriptor's number. The system hands a closed number to
// the next socket or file opened anywhere in the process, so a watch whose socket was closed may
// by then stand for another owner's socket under the same number; only the key that made a watch
// removes it (`forget`). Owners should still forget a socket before they close it: a watch of a
// closed socket lingers as long as a copy of it does (a child process between fork and exec).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <system_error>
#include <unordered_map>

namespace vyk::platform {

struct Readiness {
  std::uint64_t key = 0;
  bool readable = false;
  bool writable = false;
  // An error or a hang-up: the socket's owner should read it to learn which.
  bool failed = false;
};

class ReadinessWaiter {
 public:
  // The one key no socket may use: the waiter's own wake-up has it.
  static constexpr std::uint64_t kWakeKey = UINT64_MAX;

  // Check `ok()`: a waiter that could not be made has no descriptors.
  ReadinessWaiter();
  ~ReadinessWaiter();
  ReadinessWaiter(const ReadinessWaiter&) = delete;
  ReadinessWaiter& operator=(const ReadinessWaiter&) = delete;

  bool ok() const { return poll_fd_ >= 0 && wake_fd_ >= 0; }

  // Starts or changes the watch of `fd` under `key`; neither direction wanted keeps the socket
  // registered but silent.
  std::error_code watch(int fd, std::uint64_t key, bool read, bool write);
  // Stops the watch of `fd` when it is still the one made under `key`; a watch another key made
  // since on the same number is kept.
  void forget(int fd, std::uint64_t key);

  // Waits until a watched socket is ready, `wake` is called, or `timeout` passes (a negative one
  // waits without end), and fills `out` with what is ready. Gives the count filled; a wake-up
  // fills nothing for itself.
  std::size_t wait(std::span<Readiness> out, std::chrono::milliseconds timeout);
  // Ends the current or the next wait early.
  void wake();

 private:
  int poll_fd_ = -1;
  int wake_fd_ = -1;
  // Held across each change of the set, so that the key noted for a number is the key of its
  // watch in the set.
  std::mutex keys_mutex_;
  std::unordered_map<int, std::uint64_t> keys_;  // guarded by keys_mutex_; the key of each watch
};

}  // namespace vyk::platform
