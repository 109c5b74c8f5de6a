/*
 * Offers two separate ways to take SIGINT and SIGTERM: a handler that passes the signal's number
 * through a pipe, or blocking both and collecting them with sigtimedwait.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vyk::platform {

namespace {
int signal_pipe_write = -1;

// Runs inside a signal handler, so it calls only write, which is async-signal-safe, and restores
// errno for the code it interrupted.
void write_signal(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] const auto n = ::write(signal_pipe_write, &byte, 1);
  errno = saved;
}

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

int termination_signal_pipe() {
  int fds[2];
  // Non-blocking, so a full pipe makes the handler drop its byte instead of hanging.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  // Set before the handlers are installed, which write to it.
  signal_pipe_write = fds[1];
  struct sigaction action {};
  action.sa_handler = write_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return fds[0];
}

void block_termination_signals() {
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<int> wait_termination_signal(std::chrono::milliseconds timeout) {
  const sigset_t set = termination_set();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  // The part below one second: 1500 ms gives 1 s and 500000000 ns.
  ts.tv_nsec = static_cast<long>(std::chrono::nanoseconds(timeout - secs).count());
  for (;;) {
    const int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig > 0) return sig;
    if (errno == EINTR) continue;  // another signal; the remaining time is close enough
    return std::nullopt;
  }
}

}  // namespace vyk::platform
