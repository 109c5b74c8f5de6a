#include "engine/transfer/http_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <fmt/format.h>
#include <pthread.h>

#include "engine/core/text.h"
#include "engine/transfer/url.h"
#include "platform/readiness.h"

namespace vyk {
namespace http_detail {
namespace {

// libcurl reads this much from the socket at a time; larger reads mean fewer system calls.
constexpr long kSocketBufferSize = 128 * 1024;
// A response holds at most about this much unread body; when libcurl has more, the transfer is
// paused until the reader has taken what is there, so memory stays bounded however fast the
// server sends.
constexpr std::size_t kBodyBufferSize = 256 * 1024;
constexpr long kMaxRedirects = 16;
constexpr long kConnectTimeoutMs = 20'000;
constexpr long kKeepIdleSecs = 30;
constexpr long kKeepIntervalSecs = 15;
constexpr long kIdleConnectionSecs = 90;
constexpr std::size_t kMaxIdlePerHost = 64;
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

std::once_flag g_curl_init;

std::size_t loop_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, kMaxLoops);
}

size_t on_header(char* data, size_t size, size_t count, void* user);
size_t on_body(char* data, size_t size, size_t count, void* user);
int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void* socket_user);
int on_timer(CURLM* multi, long timeout_ms, void* user);
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address);

// A socket's key for the readiness waiter: the pair's number and the descriptor.
std::uint64_t socket_key(std::uint32_t conn_id, curl_socket_t fd) {
  return (std::uint64_t{conn_id} << 32) | static_cast<std::uint32_t>(fd);
}

}  // namespace

class Loop;
struct Transfer;

// One easy handle in a multi handle of its own; the multi handle's cache keeps the connection of
// the last transfer for the next one. The body buffer lives here too, so that a request costs no
// allocation of it.
struct Conn : std::enable_shared_from_this<Conn> {
  Loop* loop = nullptr;
  std::uint32_t id = 0;  // the loop's number for it; 0 until registered
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string key;
  SteadyClock::time_point idle_since{};
  std::unique_ptr<char[]> body;
  std::size_t body_capacity = 0;
  // What libcurl last asked of each of the pair's sockets (CURL_POLL_*), so that another loop can
  // take the pair over; guarded by mutex.
  std::vector<std::pair<curl_socket_t, int>> sockets;

  // Held for every call into `multi` and `easy` and for the fields of `transfer` that libcurl's
  // callbacks write; the loop takes it for each socket or timer it serves. Lock order: a pair's
  // mutex, then the loop's.
  std::mutex mutex;
  // Signalled after the loop moved the attached transfer on (head, body, end).
  std::condition_variable_any changed;
  Transfer* transfer = nullptr;  // guarded by mutex; the transfer the pair serves now, if any

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();
};

// The client's thread that drives every pair: it sleeps until one of their sockets is ready or
// the earliest of their timers is due, then lets libcurl act on just that pair.
class Loop {
 public:
  // `group` is every loop of the client, this one at `index`; pairs move between them by load.
  Loop(const std::vector<std::unique_ptr<Loop>>& group, std::size_t index)
      : group_(group), index_(index) {}
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop() { stop(); }

  Result<void> start() {
    if (!waiter_.ok()) return EngineError::net("could not create the event loop");
    thread_ = std::thread([this] { run(); });
    // Named, so that a profile or /proc tells the client's threads from the download's workers.
    pthread_setname_np(thread_.native_handle(), "vyk-http-loop");
    return {};
  }

  // Ends the thread. Every loop of the group stops before any is destroyed, since a loop may hand
  // a pair to another until it stops.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    waiter_.wake();
    if (thread_.joinable()) thread_.join();
  }

  void enroll(const std::shared_ptr<Conn>& conn) {
    std::lock_guard lock(mutex_);
    conn->loop = this;
    conn->id = ++next_id_;
    registry_[conn->id] = conn;
  }

  void withdraw(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    registry_.erase(id);
    drop_timer(id);
  }

  // libcurl's socket callback, made on a thread that holds the pair's lock.
  void socket_changed(Conn& conn, curl_socket_t fd, int what) {
    auto it = std::find_if(conn.sockets.begin(), conn.sockets.end(),
                           [&](const auto& s) { return s.first == fd; });
    if (what == CURL_POLL_REMOVE) {
      if (it != conn.sockets.end()) conn.sockets.erase(it);
      waiter_.forget(fd);
      return;
    }
    if (it == conn.sockets.end()) {
      conn.sockets.emplace_back(fd, what);
    } else {
      it->second = what;
    }
    watch(conn.id, fd, what);
  }

  // libcurl's timer callback, made on a thread that holds the pair's lock: -1 cancels the pair's
  // timer, any other value sets it that many milliseconds from now.
  void timer_changed(std::uint32_t id, long timeout_ms) {
    std::lock_guard lock(mutex_);
    drop_timer(id);
    if (timeout_ms < 0) return;
    set_timer_locked(id, SteadyClock::now() + std::chrono::milliseconds(timeout_ms));
  }

 private:
  void watch(std::uint32_t id, curl_socket_t fd, int what) {
    const bool read = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    (void)waiter_.watch(fd, socket_key(id, fd), read, write);
  }

  void set_timer_locked(std::uint32_t id, SteadyClock::time_point due) {
    timers_.emplace(due, id);
    timer_of_[id] = due;
    // The loop sleeps past this timer only when another thread set it while it waits.
    if (due < sleeping_until_) waiter_.wake();
  }

  void drop_timer(std::uint32_t id) {
    const auto it = timer_of_.find(id);
    if (it == timer_of_.end()) return;
    timers_.erase({it->second, id});
    timer_of_.erase(it);
  }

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

Conn::~Conn() {
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
  if (loop && id != 0) loop->withdraw(id);
}

struct ClientState {
  std::string user_agent;
  std::optional<std::string> ca_file;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::vector<std::unique_ptr<Loop>> loops;
  mutable std::atomic<std::size_t> next_loop{0};  // new pairs go to the loops in turn

  std::mutex pool_mutex;
  std::vector<std::shared_ptr<Conn>> idle;  // guarded by pool_mutex; most recent last

  ~ClientState() {
    idle.clear();  // easy handles go before the share they use
    for (auto& loop : loops) loop->stop();
    loops.clear();  // a pair a loop still held ended with its last turn
    if (share) curl_share_cleanup(share);
  }

  Result<std::shared_ptr<Conn>> make_conn() const;
  Result<std::shared_ptr<Conn>> checkout(const std::string& key);
  void checkin(std::shared_ptr<Conn> conn);
};

struct Transfer {
  std::shared_ptr<ClientState> client;
  // Held until the transfer ended and its body was read out of the pair's buffer; then back in
  // the pool.
  std::shared_ptr<Conn> conn;
  bool in_multi = false;
  curl_slist* request_headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Why the socket of a connection could not be opened (errno), else 0; written by libcurl's
  // open-socket callback under the pair's lock.
  int socket_errno = 0;

  // Written by libcurl's callbacks (on the loop, or on the reader within a call into libcurl)
  // under the pair's lock: the head of the current response (a redirect or an interim response
  // starts a new one), the unread body and the end.
  std::uint16_t parsed_status = 0;
  bool location_seen = false;
  bool head_done = false;
  bool head_captured = false;
  std::uint16_t status = 0;
  std::string url;
  std::vector<HeaderPair> headers;
  std::optional<std::uint64_t> content_length;

  // Unread body: bytes [begin, end) of the pair's buffer. Only the reader moves `begin` and
  // empties the buffer; the loop only appends after `end`, so the span a read handed out is not
  // written while the reader holds it.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  // Bytes handed out; written by the loop only while a sink is attached.
  std::uint64_t body_read = 0;

  // While the reader pours: its sink, when the last byte came, and whether the sink stopped or
  // handed a piece back.
  const HttpResponse::BodySink* sink = nullptr;
  SteadyClock::time_point last_byte{};
  bool sink_ended = false;
  // Something the reader waits for happened (a head, body for a read, the end, a sink's end): the
  // loop signals it once, and a pour is not woken for pieces its sink took.
  bool news = false;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (!conn) return;
    {
      std::lock_guard lock(conn->mutex);
      finish();
    }
    give_back();
  }

  // Takes the easy handle out of its multi handle: a finished transfer's connection stays in the
  // cache for the next request, an unfinished one is closed. Under the pair's lock.
  void finish() {
    if (!in_multi) return;
    in_multi = false;
    curl_multi_remove_handle(conn->multi, conn->easy);
    curl_easy_setopt(conn->easy, CURLOPT_HTTPHEADER, nullptr);
    if (request_headers) curl_slist_free_all(request_headers);
    request_headers = nullptr;
  }

  // Gives the pair back to the pool (after finish), without its lock held.
  void give_back() {
    if (!conn) return;
    {
      std::lock_guard lock(conn->mutex);
      conn->transfer = nullptr;
      curl_easy_setopt(conn->easy, CURLOPT_WRITEDATA, nullptr);
      curl_easy_setopt(conn->easy, CURLOPT_HEADERDATA, nullptr);
      curl_easy_setopt(conn->easy, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(conn->easy, CURLOPT_OPENSOCKETDATA, nullptr);
    }
    client->checkin(std::move(conn));
  }

  void capture_head() {
    if (head_captured || !conn) return;
    head_captured = true;
    long code = 0;
    curl_easy_getinfo(conn->easy, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535));
    char* effective = nullptr;
    curl_easy_getinfo(conn->easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) {
      auto parsed = parse_absolute_url(effective);
      url = parsed.ok() ? parsed->url : std::string(effective);
    }
    curl_off_t length = -1;
    curl_easy_getinfo(conn->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) content_length = static_cast<std::uint64_t>(length);
  }

  // After libcurl acted: notes the head and the end. Under the pair's lock.
  void settle(CURLMcode acted) {
    if (acted != CURLM_OK) {
      capture_head();
      done = true;
      news = true;
      result = CURLE_OUT_OF_MEMORY;
      finish();
      return;
    }
    if (head_done && !head_captured) {
      capture_head();
      news = true;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(conn->multi, &left)) {
      if (msg->msg != CURLMSG_DONE || done) continue;
      capture_head();
      done = true;
      news = true;
      result = msg->data.result;
      finish();
    }
  }

  // Lets a transfer that libcurl paused (a full buffer, a piece handed back) go on: what it held
  // back comes at once, into the emptied buffer or to the sink now attached. Under the pair's lock.
  void resume() {
    if (!paused) return;
    paused = false;
    curl_easy_pause(conn->easy, CURLPAUSE_CONT);
    settle(CURLM_OK);
  }

  // Waits under `lock` (the pair's) until `ready` holds, the token fires or the deadline passes.
  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lock, const CancellationToken& cancel, Deadline deadline,
            Pred ready) {
    if (deadline == kNoDeadline)
      cancel.wait(conn->changed, lock, ready);
    else
      cancel.wait_until(conn->changed, lock, deadline, ready);
  }

  // The headers of the refused redirect are still the last ones received; its Location names
  // the scheme.
  EngineError unsupported_redirect() const {
    std::string scheme;
    for (const auto& [name, value] : headers) {
      if (!ascii_iequals(name, "location")) continue;
      const auto colon = value.find(':');
      if (colon != std::string::npos) scheme = ascii_lower(value.substr(0, colon));
    }
    return EngineError::bad_url(scheme.empty() ? std::string("unsupported scheme")
                                               : "unsupported scheme " + scheme);
  }

  EngineError failure() const {
    if (result == CURLE_PARTIAL_FILE) return EngineError::truncated();
    // A redirect to a scheme other than http or https: no retry can cure it, so it must not
    // surface as a (transient) network error.
    if (result == CURLE_UNSUPPORTED_PROTOCOL) return unsupported_redirect();
    // Out of descriptors: the process's shortage, which the download waits out.
    if (socket_errno == EMFILE || socket_errno == ENFILE) {
      const std::error_code code(socket_errno, std::generic_category());
      return EngineError::net("could not open a connection: " + system_error_text(code), code);
    }
    const std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
    return EngineError::net(detail);
  }
};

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
  for (const auto& [fd, what] : conn.sockets) waiter_.forget(fd);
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
  int running = 0;
  const CURLMcode acted = curl_multi_socket_action(conn->multi, fd, events, &running);
  if (Transfer* t = conn->transfer) {
    t->settle(acted);
    if (t->news) {
      t->news = false;
      conn->changed.notify_all();
    }
  } else {
    // A connection idle in the cache: whatever libcurl found (the server closed it) is its own.
    int left = 0;
    while (curl_multi_info_read(conn->multi, &left)) {
    }
  }
}

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ClientState*>(user)->share_locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<ClientState*>(user)->share_locks[data].unlock();
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  const size_t len = size * count;
  auto* t = static_cast<Transfer*>(user);
  // After the final head only trailers come; the head the reader may be looking at stays as it
  // was.
  if (!t || t->head_done) return len;
  const std::string_view line = strip_line_end(std::string_view(data, len));
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim response): forget the last one.
    t->headers.clear();
    t->location_seen = false;
    t->begin = t->end = 0;
    const auto space = line.find(' ');
    t->parsed_status = 0;
    if (space != std::string_view::npos) {
      const auto code = parse_u64_decimal(line.substr(space + 1, 3));
      if (code && *code < 1000) t->parsed_status = static_cast<std::uint16_t>(*code);
    }
    return len;
  }
  if (line.empty()) {
    const auto s = t->parsed_status;
    const bool interim = s >= 100 && s < 200;
    // libcurl follows every 3xx answer that names a Location; its head is not the one we want.
    const bool redirect = s >= 300 && s < 400 && t->location_seen;
    if (!interim && !redirect) t->head_done = true;
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(trim_ascii_whitespace(line.substr(0, colon)));
  std::string value(trim_ascii_whitespace(line.substr(colon + 1)));
  if (ascii_iequals(name, "location")) t->location_seen = true;
  t->headers.emplace_back(std::move(name), std::move(value));
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  const size_t len = size * count;
  auto* t = static_cast<Transfer*>(user);
  if (!t) return len;
  if (t->sink) {
    t->last_byte = SteadyClock::now();
    const auto verdict = (*t->sink)(std::span<const char>(data, len));
    if (verdict == HttpResponse::Sink::HandBack) {
      // libcurl keeps the piece and gives it again once a read lets the transfer go on.
      t->sink = nullptr;
      t->sink_ended = t->news = t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->body_read += len;
    if (verdict == HttpResponse::Sink::Stop) {
      t->sink = nullptr;
      t->sink_ended = t->news = true;
    }
    return len;
  }
  Conn& c = *t->conn;
  if (t->end + len > c.body_capacity) {
    if (t->end > 0) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // A single piece larger than the buffer (libcurl hands at most its socket buffer at a time,
    // so this is only a guard): make room.
    c.body = std::make_unique_for_overwrite<char[]>(len);
    c.body_capacity = len;
  }
  std::memcpy(c.body.get() + t->end, data, len);
  t->end += len;
  t->news = true;
  return len;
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

// Opens a connection's socket as libcurl would (close-on-exec too), noting why one could not be
// opened, which libcurl does not tell: a process out of descriptors is not a server that failed.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t fd =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD && user) static_cast<Transfer*>(user)->socket_errno = errno;
  return fd;
}

}  // namespace

Result<std::shared_ptr<Conn>> ClientState::make_conn() const {
  auto conn = std::make_shared<Conn>();
  conn->body = std::make_unique_for_overwrite<char[]>(kBodyBufferSize);
  conn->body_capacity = kBodyBufferSize;
  conn->multi = curl_multi_init();
  conn->easy = curl_easy_init();
  if (!conn->multi || !conn->easy) return EngineError::net("could not create a transfer handle");
  loops[next_loop.fetch_add(1) % loops.size()]->enroll(conn);
  // A pair keeps only its last connection, so the pool's count per host is the count of idle
  // connections per host.
  curl_multi_setopt(conn->multi, CURLMOPT_MAXCONNECTS, 1L);
  curl_multi_setopt(conn->multi, CURLMOPT_SOCKETFUNCTION, &on_socket);
  curl_multi_setopt(conn->multi, CURLMOPT_SOCKETDATA, conn.get());
  curl_multi_setopt(conn->multi, CURLMOPT_TIMERFUNCTION, &on_timer);
  curl_multi_setopt(conn->multi, CURLMOPT_TIMERDATA, conn.get());
  CURL* e = conn->easy;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepIdleSecs);
  set(CURLOPT_TCP_KEEPINTVL, kKeepIntervalSecs);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_BUFFERSIZE, kSocketBufferSize);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSecs);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SHARE, share);
  if (ca_file) set(CURLOPT_CAINFO, ca_file->c_str());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  if (rc != CURLE_OK) return EngineError::net(curl_easy_strerror(rc));
  return conn;
}

Result<std::shared_ptr<Conn>> ClientState::checkout(const std::string& key) {
  std::vector<std::shared_ptr<Conn>> expired;  // closed after the pool's lock is let go
  {
    std::lock_guard lock(pool_mutex);
    const auto now = SteadyClock::now();
    for (auto& c : idle)
      if (now - c->idle_since > std::chrono::seconds(kIdleConnectionSecs))
        expired.push_back(std::move(c));
    std::erase(idle, nullptr);
    // The most recent pair that last spoke to this host holds the warmest connection; any idle
    // pair still saves making new handles.
    auto it =
        std::find_if(idle.rbegin(), idle.rend(), [&](const auto& c) { return c->key == key; });
    if (it == idle.rend() && !idle.empty()) it = idle.rbegin();
    if (it != idle.rend()) {
      auto conn = std::move(*it);
      idle.erase(std::next(it).base());
      conn->key = key;
      return conn;
    }
  }
  auto conn = VYK_TRY(make_conn());
  conn->key = key;
  return conn;
}

void ClientState::checkin(std::shared_ptr<Conn> conn) {
  std::lock_guard lock(pool_mutex);
  const auto same_host =
      std::count_if(idle.begin(), idle.end(), [&](const auto& c) { return c->key == conn->key; });
  if (static_cast<std::size_t>(same_host) >= kMaxIdlePerHost) return;  // dropped: closes it
  conn->idle_since = SteadyClock::now();
  idle.push_back(std::move(conn));
}

}  // namespace http_detail

using http_detail::Transfer;

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const {
  return transfer_->status;
}
const std::string& HttpResponse::url() const {
  return transfer_->url;
}
const std::vector<HeaderPair>& HttpResponse::headers() const {
  return transfer_->headers;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : transfer_->headers)
    if (ascii_iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  return transfer_->content_length;
}

std::uint64_t HttpResponse::body_read() const {
  return transfer_->body_read;
}

Result<std::span<const char>> HttpResponse::read(const CancellationToken& cancel, Deadline deadline,
                                                 std::size_t max) {
  Transfer& t = *transfer_;
  auto take = [&]() -> std::span<const char> {
    const std::size_t n = std::min(t.end - t.begin, std::max<std::size_t>(max, 1));
    std::span<const char> out(t.conn->body.get() + t.begin, n);
    t.begin += n;
    t.body_read += n;
    return out;
  };
  if (!t.conn) {
    // The pair went back to the pool once the end was handed out.
    if (t.result == CURLE_OK) return std::span<const char>();
    return t.failure();
  }
  std::unique_lock lock(t.conn->mutex);
  if (t.begin < t.end) return take();
  t.begin = t.end = 0;
  t.resume();
  t.wait(lock, cancel, deadline, [&] { return t.end > 0 || t.done; });
  if (t.end > 0) return take();
  if (t.done) {
    lock.unlock();
    t.give_back();  // everything was handed out: the pair can serve another request
    if (t.result == CURLE_OK) return std::span<const char>();
    return t.failure();
  }
  if (cancel.is_cancelled()) return EngineError::cancelled();
  return EngineError::stalled();
}

Result<bool> HttpResponse::pour(const BodySink& sink, const CancellationToken& cancel,
                                SteadyClock::duration idle_limit) {
  Transfer& t = *transfer_;
  if (!t.conn) {
    if (t.result == CURLE_OK) return true;
    return t.failure();
  }
  std::unique_lock lock(t.conn->mutex);
  if (t.begin < t.end) {
    const std::span<const char> held(t.conn->body.get() + t.begin, t.end - t.begin);
    const Sink verdict = sink(held);
    if (verdict == Sink::HandBack) return false;
    t.begin = t.end;
    t.body_read += held.size();
    if (verdict == Sink::Stop) return false;
  }
  t.begin = t.end = 0;
  t.sink = &sink;
  t.sink_ended = false;
  t.last_byte = SteadyClock::now();
  t.resume();
  for (;;) {
    t.wait(lock, cancel, deadline_after(idle_limit, t.last_byte),
           [&] { return t.done || t.sink_ended; });
    if (t.sink_ended) return false;
    if (t.done) break;
    if (cancel.is_cancelled()) {
      t.sink = nullptr;
      return EngineError::cancelled();
    }
    if (SteadyClock::now() >= deadline_after(idle_limit, t.last_byte)) {
      t.sink = nullptr;
      return EngineError::stalled();
    }
  }
  t.sink = nullptr;
  lock.unlock();
  t.give_back();
  if (t.result == CURLE_OK) return true;
  return t.failure();
}

const std::string& HttpClient::user_agent() const {
  static const std::string kNone;
  return state_ ? state_->user_agent : kNone;
}

std::size_t HttpClient::idle_connections() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->pool_mutex);
  return state_->idle.size();
}

Result<HttpResponse> HttpClient::get(std::string_view url, const HeaderMap& headers,
                                     const CancellationToken& cancel, Deadline deadline) const {
  return send(url, headers, std::nullopt, cancel, deadline);
}

Result<HttpResponse> HttpClient::post(std::string_view url, const HeaderMap& headers,
                                      std::span<const char> body, const CancellationToken& cancel,
                                      Deadline deadline) const {
  return send(url, headers, body, cancel, deadline);
}

Result<HttpResponse> HttpClient::send(std::string_view url, const HeaderMap& headers,
                                      std::optional<std::span<const char>> body,
                                      const CancellationToken& cancel, Deadline deadline) const {
  if (!state_) return EngineError::net("no HTTP client");
  auto parsed = parse_absolute_url(url);
  if (!parsed.ok()) return EngineError::bad_url(parsed.error().message);
  if (!is_web_scheme(parsed->scheme))
    return EngineError::bad_url(fmt::format("unsupported scheme {}", parsed->scheme));
  const std::string key = fmt::format("{}://{}:{}", parsed->scheme,
                                      ascii_lower(parsed->host.value_or("")), parsed->port);

  auto t = std::make_unique<Transfer>();
  t->client = state_;
  t->conn = VYK_TRY(state_->checkout(key));
  for (const auto& [name, value] : headers.entries()) {
    // "Name:" with nothing after it would tell libcurl to drop the header; "Name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(t->request_headers, line.c_str());
    if (!next) return EngineError::net("out of memory");
    t->request_headers = next;
  }
  if (body) {
    // A body is sent at once (waiting a second for "100 Continue" would only slow every upload)
    // and as what it is: no form type unless the caller names one.
    std::vector<const char*> removals = {"Expect:"};
    if (!headers.get("content-type")) removals.push_back("Content-Type:");
    for (const char* removal : removals) {
      curl_slist* next = curl_slist_append(t->request_headers, removal);
      if (!next) return EngineError::net("out of memory");
      t->request_headers = next;
    }
  }
  std::unique_lock lock(t->conn->mutex);
  CURL* e = t->conn->easy;
  curl_easy_setopt(e, CURLOPT_URL, parsed->url.c_str());
  if (body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->request_headers);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  t->conn->transfer = t.get();
  // Adding sets the pair's first timer, which brings the loop to start the request.
  if (curl_multi_add_handle(t->conn->multi, e) != CURLM_OK)
    return EngineError::net("could not start the request");
  t->in_multi = true;

  t->wait(lock, cancel, deadline, [&] { return t->head_captured || t->done; });
  if (!t->head_captured && !t->done) {
    if (cancel.is_cancelled()) return EngineError::cancelled();
    return EngineError::stalled();
  }
  if (!t->head_done && t->done && t->result != CURLE_OK) {
    // Failed before any usable head: the request was not answered.
    if (t->result == CURLE_PARTIAL_FILE) return EngineError::net(curl_easy_strerror(t->result));
    return t->failure();
  }
  return HttpResponse(std::move(t));
}

Result<HttpClient> build_http_client(std::string_view user_agent,
                                     const HttpClientOptions& options) {
  if (!is_valid_header_value(user_agent))
    return EngineError::net("builder error: the user agent is not a valid header value");
  std::call_once(http_detail::g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto state = std::make_shared<http_detail::ClientState>();
  state->user_agent = std::string(user_agent);
  state->ca_file = options.ca_file;
  state->share = curl_share_init();
  if (!state->share) return EngineError::net("builder error: could not create a share handle");
  curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, &http_detail::lock_share);
  curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, &http_detail::unlock_share);
  curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get());
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // All loops exist before any starts: each one reads the group to hand pairs over.
  for (std::size_t i = 0; i < http_detail::loop_count(); ++i) {
    state->loops.push_back(std::make_unique<http_detail::Loop>(state->loops, i));
  }
  for (auto& loop : state->loops) {
    if (auto started = loop->start(); !started.ok()) return std::move(started).error();
  }
  // Build one pair now, so that an option libcurl refuses shows here rather than at first use.
  auto conn = state->make_conn();
  if (!conn.ok()) return std::move(conn).error();
  state->checkin(std::move(conn).value());
  HttpClient client;
  client.state_ = std::move(state);
  return client;
}

}  // namespace vyk
