#include "engine/transfer/http_loop.h"

#include <algorithm>
#include <array>
#include <optional>

#include <pthread.h>
#include <unistd.h>

namespace vyk::http_detail {
namespace {

// Sockets whose readiness one wake of the loop takes in.
constexpr std::size_t kReadyBatch = 64;
// One loop receives and writes (for a poured body) some 700 MB/s on loopback; a few of them keep
// a fast link from waiting on one core, while a few hundred slow connections still share few
// wake-ups.
constexpr std::size_t kMaxLoops = 4;
// Loops share the pairs by load. Every loop wakes for its own sockets, and slow connections'
// bytes come in bursts that reach many sockets at once: twenty downloads of 16 connections at
// 2 MB/s each woke four loops some 500 times a second, one loop some 330 times, each wake a
// system call and a thread switch. So while all loops together are busy less than kGatherBusy of
// a core for two kGatherWindow in a row, a loop that served sockets in them hands its pairs to the
// first loop; a loop busy more than kShedBusy of a kShedWindow hands half of its transferring
// pairs to loops busy less than half that, so a fast download on gathered pairs spreads again
// within that window.
constexpr auto kGatherWindow = std::chrono::seconds(1);
constexpr double kGatherBusy = 0.1;
constexpr int kGatherAfterWindows = 2;
constexpr auto kShedWindow = std::chrono::milliseconds(100);
constexpr double kShedBusy = 0.5;

// A socket's key for the readiness waiter: the pair's number and the descriptor.
std::uint64_t socket_key(std::uint32_t conn_id, curl_socket_t fd) {
  return (std::uint64_t{conn_id} << 32) | static_cast<std::uint32_t>(fd);
}

int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
  auto* conn = static_cast<Conn*>(user);
  conn->loop->socket_changed(*conn, fd, what);
  return 0;
}

int on_timer(CURLM*, long timeout_ms, void* user) {
  auto* conn = static_cast<Conn*>(user);
  conn->loop->timer_changed(conn->id, timeout_ms);
  return 0;
}

}  // namespace

int close_pair_socket(void* user, curl_socket_t fd) {
  if (auto* conn = static_cast<Conn*>(user)) {
    if (conn->loop) conn->loop->forget_socket(*conn, fd);
    std::erase_if(conn->opened, [&](const auto& s) { return s.first == fd; });
  }
  return ::close(fd);
}

std::size_t loop_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, kMaxLoops);
}

Conn::~Conn() {
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
  if (loop && id != 0) loop->withdraw(id);
}

Result<void> Loop::start() {
  if (!waiter_.ok()) return EngineError::net("could not create the event loop");
  thread_ = std::thread([this] { run(); });
  // Named, so that a profile or /proc tells the client's threads from the download's workers.
  pthread_setname_np(thread_.native_handle(), "vyk-http-loop");
  return {};
}

void Loop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  waiter_.wake();
  if (thread_.joinable()) thread_.join();
}

void Loop::enroll(const std::shared_ptr<Conn>& conn) {
  {
    std::lock_guard lock(mutex_);
    conn->loop = this;
    conn->id = ++next_id_;
    registry_[conn->id] = conn;
  }
  curl_multi_setopt(conn->multi, CURLMOPT_SOCKETFUNCTION, &on_socket);
  curl_multi_setopt(conn->multi, CURLMOPT_SOCKETDATA, conn.get());
  curl_multi_setopt(conn->multi, CURLMOPT_TIMERFUNCTION, &on_timer);
  curl_multi_setopt(conn->multi, CURLMOPT_TIMERDATA, conn.get());
}

void Loop::withdraw(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  registry_.erase(id);
  drop_timer(id);
}

void Loop::socket_changed(Conn& conn, curl_socket_t fd, int what) {
  if (what == CURL_POLL_REMOVE) {
    forget_socket(conn, fd);
    return;
  }
  auto it = std::find_if(conn.sockets.begin(), conn.sockets.end(),
                         [&](const auto& s) { return s.first == fd; });
  if (it == conn.sockets.end()) {
    conn.sockets.emplace_back(fd, what);
  } else {
    it->second = what;
  }
  watch(conn.id, fd, what);
}

void Loop::forget_socket(Conn& conn, curl_socket_t fd) {
  // Only a socket the pair still has is its to forget: once closed, its number may be another's
  // (libcurl tells of some closes after the fact).
  const auto it = std::find_if(conn.sockets.begin(), conn.sockets.end(),
                               [&](const auto& s) { return s.first == fd; });
  if (it == conn.sockets.end()) return;
  conn.sockets.erase(it);
  waiter_.forget(fd, socket_key(conn.id, fd));
}

void Loop::timer_changed(std::uint32_t id, long timeout_ms) {
  std::lock_guard lock(mutex_);
  drop_timer(id);
  if (timeout_ms < 0) return;
  set_timer_locked(id, SteadyClock::now() + std::chrono::milliseconds(timeout_ms));
}

void Loop::watch(std::uint32_t id, curl_socket_t fd, int what) {
  const bool read = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
  const bool write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
  (void)waiter_.watch(fd, socket_key(id, fd), read, write);
}

void Loop::set_timer_locked(std::uint32_t id, SteadyClock::time_point due) {
  timers_.emplace(due, id);
  timer_of_[id] = due;
  // The loop sleeps past this timer only when another thread set it while it waits.
  if (due < sleeping_until_) waiter_.wake();
}

void Loop::drop_timer(std::uint32_t id) {
  const auto it = timer_of_.find(id);
  if (it == timer_of_.end()) return;
  timers_.erase({it->second, id});
  timer_of_.erase(it);
}

void Loop::run() {
  std::array<platform::Readiness, kReadyBatch> ready;
  std::vector<std::uint32_t> due;
  for (;;) {
    SteadyClock::time_point next;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      next = timers_.empty() ? SteadyClock::time_point::max() : timers_.begin()->first;
      sleeping_until_ = next;
    }
    std::chrono::milliseconds timeout{-1};
    if (next != SteadyClock::time_point::max()) {
      const auto now = SteadyClock::now();
      timeout = next > now ? std::chrono::ceil<std::chrono::milliseconds>(next - now)
                           : std::chrono::milliseconds::zero();
    }
    const std::size_t count = waiter_.wait(ready, timeout);
    const auto woke = SteadyClock::now();
    {
      std::lock_guard lock(mutex_);
      sleeping_until_ = SteadyClock::time_point::min();
    }
    for (std::size_t i = 0; i < count; ++i) {
      const platform::Readiness& r = ready[i];
      int events = 0;
      if (r.readable) events |= CURL_CSELECT_IN;
      if (r.writable) events |= CURL_CSELECT_OUT;
      if (r.failed) events |= CURL_CSELECT_ERR;
      act(static_cast<std::uint32_t>(r.key >> 32), static_cast<curl_socket_t>(r.key & 0xffffffffu),
          events);
    }
    gather_events_ += count;
    due.clear();
    {
      std::lock_guard lock(mutex_);
      const auto now = SteadyClock::now();
      while (!timers_.empty() && timers_.begin()->first <= now) {
        due.push_back(timers_.begin()->second);
        timer_of_.erase(timers_.begin()->second);
        timers_.erase(timers_.begin());
      }
    }
    for (const std::uint32_t id : due) act(id, CURL_SOCKET_TIMEOUT, 0);
    const auto now = SteadyClock::now();
    busy_ns_.fetch_add((now - woke).count(), std::memory_order_relaxed);
    if (group_.size() > 1) balance(now);
  }
}

void Loop::balance(SteadyClock::time_point now) {
  if (now - shed_start_ >= kShedWindow) {
    const auto window = now - shed_start_;
    shed_start_ = now;
    // Each loop's busy time over this window, read from its counter, so a loop asleep counts too.
    std::vector<std::size_t> takers;
    bool overloaded = false;
    shed_busy_.resize(group_.size());
    for (std::size_t i = 0; i < group_.size(); ++i) {
      const auto busy = group_[i]->busy();
      const auto spent = busy - shed_busy_[i];
      shed_busy_[i] = busy;
      if (i == index_) {
        overloaded = spent > window * kShedBusy;
      } else if (spent < window * kShedBusy / 2) {
        takers.push_back(i);
      }
    }
    if (overloaded && !takers.empty()) {
      // Every other transferring pair goes to the loops with room, in turn; one stays.
      bool keep = false;
      std::size_t turn = 0;
      for (const auto& conn : enrolled()) {
        std::lock_guard lock(conn->mutex);
        if (conn->transfer == nullptr || conn->loop != this) continue;
        keep = !keep;
        if (keep) continue;
        hand_over(*conn, *group_[takers[turn++ % takers.size()]]);
      }
    }
  }
  if (now - gather_start_ >= kGatherWindow) {
    std::chrono::nanoseconds group_busy{0};
    for (const auto& loop : group_) group_busy += loop->busy();
    const auto window = now - gather_start_;
    const bool light = gather_events_ > 0 && (group_busy - gather_busy_) < window * kGatherBusy;
    light_windows_ = light ? light_windows_ + 1 : 0;
    gather_start_ = now;
    gather_busy_ = group_busy;
    gather_events_ = 0;
    if (index_ != 0 && light_windows_ >= kGatherAfterWindows) {
      light_windows_ = 0;
      for (const auto& conn : enrolled()) {
        std::lock_guard lock(conn->mutex);
        if (conn->loop == this) hand_over(*conn, *group_[0]);
      }
    }
  }
}

std::vector<std::shared_ptr<Conn>> Loop::enrolled() {
  std::vector<std::shared_ptr<Conn>> found;
  std::lock_guard lock(mutex_);
  found.reserve(registry_.size());
  for (const auto& [id, weak] : registry_) {
    if (auto conn = weak.lock()) found.push_back(std::move(conn));
  }
  return found;
}

void Loop::hand_over(Conn& conn, Loop& to) {
  std::optional<SteadyClock::time_point> due;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = timer_of_.find(conn.id); it != timer_of_.end()) due = it->second;
    registry_.erase(conn.id);
    drop_timer(conn.id);
  }
  // This loop hears nothing more of the sockets; the other one, whose watch is level-triggered,
  // hears at once of what is already waiting on them.
  for (const auto& [fd, what] : conn.sockets) waiter_.forget(fd, socket_key(conn.id, fd));
  std::uint32_t id = 0;
  {
    std::lock_guard lock(to.mutex_);
    conn.loop = &to;
    conn.id = id = ++to.next_id_;
    to.registry_[id] = conn.weak_from_this();
    if (due) to.set_timer_locked(id, *due);
  }
  for (const auto& [fd, what] : conn.sockets) to.watch(id, fd, what);
}

void Loop::act(std::uint32_t id, curl_socket_t fd, int events) {
  std::shared_ptr<Conn> conn;  // outlives the lock below: a pair may end with this turn
  {
    std::lock_guard lock(mutex_);
    const auto it = registry_.find(id);
    if (it != registry_.end()) conn = it->second.lock();
  }
  if (!conn) return;
  std::lock_guard lock(conn->mutex);
  // Readiness taken in before an earlier socket of this wake was served: that turn may have closed
  // this socket, and its number may be another's by now.
  if (fd != CURL_SOCKET_TIMEOUT && std::none_of(conn->sockets.begin(), conn->sockets.end(),
                                                [&](const auto& s) { return s.first == fd; }))
    return;
  int running = 0;
  const CURLMcode acted = curl_multi_socket_action(conn->multi, fd, events, &running);
  if (Tenant* tenant = conn->transfer) {
    tenant->acted(acted);
  } else {
    // A connection idle in the cache: whatever libcurl found (the server closed it) is its own.
    int left = 0;
    while (curl_multi_info_read(conn->multi, &left)) {
    }
  }
}

}  // namespace vyk::http_detail
