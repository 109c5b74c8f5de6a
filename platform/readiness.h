#pragma once
// Readiness of many sockets on one thread (epoll): a caller names the sockets it wants to hear
// about, each with a key of its own, and one thread waits for any of them, or for a wake-up from
// another thread. Watching, changing and forgetting may be done from any thread, also while the
// waiting thread sleeps.

#include <chrono>
#include <cstdint>
#include <span>
#include <system_error>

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

  // Starts or changes the watch of `fd`; neither direction wanted keeps the socket registered but
  // silent.
  std::error_code watch(int fd, std::uint64_t key, bool read, bool write);
  // Stops the watch of `fd` (a closed descriptor drops out by itself).
  void forget(int fd);

  // Waits until a watched socket is ready, `wake` is called, or `timeout` passes (a negative one
  // waits without end), and fills `out` with what is ready. Gives the count filled; a wake-up
  // fills nothing for itself.
  std::size_t wait(std::span<Readiness> out, std::chrono::milliseconds timeout);
  // Ends the current or the next wait early.
  void wake();

 private:
  int poll_fd_ = -1;
  int wake_fd_ = -1;
};

}  // namespace vyk::platform
