#pragma once
// The event loops of the HTTP client; internal to the client (http_client.cpp alone includes it).
//
// Every request runs on an easy handle inside a multi handle of its own, a pair (`Conn`). A few
// threads of the client, its loops, drive the pairs through libcurl's socket interface: a loop
// waits for readiness of all its pairs' sockets at once and for their timers, and lets libcurl act
// on just the pair that is ready; then it tells the pair's tenant (the request it serves now). A
// connection that is idle or slow thus costs nothing until its bytes come, and a burst of bytes
// wakes one loop, which serves every connection that is ready at that wake.
//
// Pairs move between loops by load. Every loop wakes for its own sockets, and slow connections'
// bytes come in bursts that reach many sockets at once, so while the loops together are lightly
// busy, a loop hands its pairs to the first loop (fewer wake-ups); a loop busy more than half of a
// short window hands half of its transferring pairs to loops busy less than half that (a fast
// download spreads over cores again).
//
// Limits: at most `kMaxLoops` loops (half the cores, at least one); a wake takes in the readiness
// of at most 64 sockets, the rest come at the next wake.
//
// Threading: each loop is one thread. Every call into a pair's handles, from a loop or from a
// reader, is made under the pair's lock, so libcurl never sees one handle used by two threads at
// once; libcurl's socket and timer callbacks therefore run with that lock held. Lock order: a
// pair's lock, then a loop's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/transfer/deadline.h"
#include "platform/readiness.h"

namespace vyk::http_detail {

class Loop;

// What a pair serves at a time: the loop tells it, under the pair's lock, each time libcurl acted
// for the pair (`acted` carries what curl_multi_socket_action returned).
class Tenant {
 public:
  virtual void acted(CURLMcode acted) = 0;

 protected:
  ~Tenant() = default;
};

// An easy handle in a multi handle of its own; the multi handle's cache keeps the connection of
// the last transfer for the next one, which runs on a fresh easy handle. The body buffer lives here
// too, so that a request costs no allocation of it.
struct Conn : std::enable_shared_from_this<Conn> {
  Loop* loop = nullptr;
  std::uint32_t id = 0;  // the loop's number for it; 0 until registered
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool easy_used = false;  // it carried a request; the next one gets a fresh handle
  std::string key;         // scheme, host and port of the last request: the pool's key
  SteadyClock::time_point idle_since{};
  std::unique_ptr<char[]> body;
  std::size_t body_capacity = 0;
  // What libcurl last asked of each of the pair's sockets that are open (CURL_POLL_*), so that
  // another loop can take the pair over; guarded by mutex. A socket leaves it, and the loop's
  // watch, before it is closed (`close_pair_socket`); libcurl's word to remove a number that is no
  // longer here comes after the close, when the number may be another's.
  std::vector<std::pair<curl_socket_t, int>> sockets;
  // The sockets libcurl opened for the pair's connections, each with whether it carried a request
  // yet (the client's reuse check), until `close_pair_socket` closes it; guarded by mutex.
  std::vector<std::pair<curl_socket_t, bool>> opened;

  // Held for every call into `multi` and `easy` and for the fields of the tenant that libcurl's
  // callbacks write; the loop takes it for each socket or timer it serves.
  std::mutex mutex;
  // Signalled after the loop moved the tenant on (head, body, end).
  std::condition_variable_any changed;
  Tenant* transfer = nullptr;  // guarded by mutex; what the pair serves now, if any

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();
};

// How many loops a client runs on this machine.
std::size_t loop_count();

// libcurl's close-socket callback of every easy handle, with the pair (`Conn*`) as its data: the
// pair's loop forgets the socket and the pair its note in `opened`, then it is closed. libcurl
// closes a connection on the pair's thread of the moment, with the pair's lock held (or in the
// pair's destructor).
int close_pair_socket(void* conn, curl_socket_t fd);

// The client's thread that drives pairs: it sleeps until one of their sockets is ready or the
// earliest of their timers is due, then lets libcurl act on just that pair.
class Loop {
 public:
  // `group` is every loop of the client, this one at `index`; pairs move between them by load.
  Loop(const std::vector<std::unique_ptr<Loop>>& group, std::size_t index)
      : group_(group), index_(index) {}
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop() { stop(); }

  Result<void> start();
  // Ends the thread. Every loop of the group stops before any is destroyed, since a loop may hand
  // a pair to another until it stops.
  void stop();

  // Takes a new pair (its handles made, not yet in use) and gives its multi handle this loop's
  // socket and timer callbacks.
  void enroll(const std::shared_ptr<Conn>& conn);
  // Forgets a pair that ends.
  void withdraw(std::uint32_t id);

  // libcurl's socket callback, made on a thread that holds the pair's lock.
  void socket_changed(Conn& conn, curl_socket_t fd, int what);
  // Ends the watch of a socket the pair still has (its lock held): libcurl no longer wants to hear
  // of it, or the pair is about to close it.
  void forget_socket(Conn& conn, curl_socket_t fd);
  // libcurl's timer callback, made on a thread that holds the pair's lock: -1 cancels the pair's
  // timer, any other value sets it that many milliseconds from now.
  void timer_changed(std::uint32_t id, long timeout_ms);

 private:
  void watch(std::uint32_t id, curl_socket_t fd, int what);
  void set_timer_locked(std::uint32_t id, SteadyClock::time_point due);
  void drop_timer(std::uint32_t id);

  void run();
  void act(std::uint32_t id, curl_socket_t fd, int events);

  // Hands pairs to other loops when the load asks for it; on this loop's thread, between waits.
  void balance(SteadyClock::time_point now);
  // Moves `conn` (its lock held) from this loop to `to`: its sockets, its timer and its number.
  void hand_over(Conn& conn, Loop& to);
  std::vector<std::shared_ptr<Conn>> enrolled();
  // Time this loop spent acting since it started, read by the other loops.
  std::chrono::nanoseconds busy() const {
    return std::chrono::nanoseconds(busy_ns_.load(std::memory_order_relaxed));
  }

  const std::vector<std::unique_ptr<Loop>>& group_;
  const std::size_t index_;
  platform::ReadinessWaiter waiter_;
  std::thread thread_;
  std::atomic<std::int64_t> busy_ns_{0};

  // Load over the current windows; only this loop's thread uses them.
  SteadyClock::time_point shed_start_ = SteadyClock::now();
  std::vector<std::chrono::nanoseconds> shed_busy_;  // each loop's busy() at shed_start_
  SteadyClock::time_point gather_start_ = SteadyClock::now();
  std::chrono::nanoseconds gather_busy_{0};  // the group's busy() at gather_start_
  std::size_t gather_events_ = 0;            // sockets served since gather_start_
  int light_windows_ = 0;

  std::mutex mutex_;
  bool stopping_ = false;                                                // guarded by mutex_
  std::uint32_t next_id_ = 0;                                            // guarded by mutex_
  std::unordered_map<std::uint32_t, std::weak_ptr<Conn>> registry_;      // guarded by mutex_
  std::set<std::pair<SteadyClock::time_point, std::uint32_t>> timers_;   // guarded by mutex_
  std::unordered_map<std::uint32_t, SteadyClock::time_point> timer_of_;  // guarded by mutex_
  // The end of the loop's current wait; the earliest instant while it is awake, when whatever a
  // timer asks is seen before the next wait.
  SteadyClock::time_point sleeping_until_ = SteadyClock::time_point::min();  // guarded by mutex_
};

}  // namespace vyk::http_detail
