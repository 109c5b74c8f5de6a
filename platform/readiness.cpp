/*
 * Waits on many descriptors at once through one epoll instance and reports each under its caller's
 * key. watch() and forget() change the registrations and the keys_ map together under keys_mutex_,
 * while wait() takes no lock and so can block as other threads change the set. wake() ends a wait
 * through an eventfd registered under kWakeKey, a key that callers must not use.
 */
#include "platform/readiness.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace vyk::platform {
namespace {

constexpr std::size_t kBatch = 64;

std::uint32_t events_for(bool read, bool write) {
  return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
}

}  // namespace

ReadinessWaiter::ReadinessWaiter() {
  poll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (poll_fd_ < 0 || wake_fd_ < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  if (epoll_ctl(poll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

ReadinessWaiter::~ReadinessWaiter() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (poll_fd_ >= 0) ::close(poll_fd_);
}

std::error_code ReadinessWaiter::watch(int fd, std::uint64_t key, bool read, bool write) {
  epoll_event ev{};
  ev.events = events_for(read, write);
  ev.data.u64 = key;
  std::lock_guard lock(keys_mutex_);
  // A number still noted under another key was closed without being forgotten (the system
  // dropped its watch) and is now this socket's.
  if (epoll_ctl(poll_fd_, EPOLL_CTL_MOD, fd, &ev) != 0 &&
      (errno != ENOENT || epoll_ctl(poll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0))
    return std::error_code(errno, std::generic_category());
  keys_[fd] = key;
  return {};
}

void ReadinessWaiter::forget(int fd, std::uint64_t key) {
  std::lock_guard lock(keys_mutex_);
  const auto it = keys_.find(fd);
  // Keeps a late forget() from dropping a newer socket with the same number: with 7 noted under
  // key 2, forget(7, 1) changes nothing.
  if (it == keys_.end() || it->second != key) return;
  keys_.erase(it);
  epoll_ctl(poll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

std::size_t ReadinessWaiter::wait(std::span<Readiness> out, std::chrono::milliseconds timeout) {
  std::array<epoll_event, kBatch> events;
  const int max = static_cast<int>(std::min(out.size(), events.size()));
  const int ms = timeout.count() < 0 ? -1
                                     : static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                           timeout.count(), std::numeric_limits<int>::max()));
  // On failure, EINTR included, n is -1 and the loop is skipped, so the caller gets 0 as after a
  // timeout.
  const int n = epoll_wait(poll_fd_, events.data(), max, ms);
  std::size_t filled = 0;
  for (int i = 0; i < n; ++i) {
    const epoll_event& ev = events[static_cast<std::size_t>(i)];
    if (ev.data.u64 == kWakeKey) {
      // Reading resets the eventfd's counter; left unread, it would end every later wait at once.
      // The wake-up fills no entry, so wait() may return 0 early.
      std::uint64_t count = 0;
      [[maybe_unused]] const auto r = ::read(wake_fd_, &count, sizeof count);
      continue;
    }
    out[filled++] = Readiness{.key = ev.data.u64,
                              .readable = (ev.events & EPOLLIN) != 0,
                              .writable = (ev.events & EPOLLOUT) != 0,
                              .failed = (ev.events & (EPOLLERR | EPOLLHUP)) != 0};
  }
  return filled;
}

void ReadinessWaiter::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto r = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace vyk::platform
