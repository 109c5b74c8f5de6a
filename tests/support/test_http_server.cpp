/*
 * Runs an HTTP server inside the test process, with one acceptor thread and one thread per
 * connection. A connection thread reads request heads one after another, logs each, runs the
 * route's handler without holding the lock and sends the Reply it returns. The fields of that
 * Reply decide how the body is framed, slowed or cut short, so faults go through the same sending
 * code as plain answers. mutex_ guards the routes, log, open sockets and stop flag, while changed_
 * wakes waiters when a request is logged, stalls are released or the server stops.
 */
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace vyk::test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 0x7F may be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Header lines are split at '\n', so their '\r' is still there and goes here. The result is a
  // view into the caller's text and must not outlive it.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Whether the client closed (or reset) its end of the connection.
bool peer_hung_up(int fd) {
  // A zero timeout makes this a mere look at the socket, so it can run under mutex_. POLLHUP and
  // POLLERR are reported without being asked for.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Parses "bytes=a-b" / "bytes=a-" / "bytes=-n" into [start, end) of a file of `size`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view value,
                                                                   std::uint64_t size) {
  // With a size of 100, "bytes=10-19" gives [10, 20), "bytes=90-" and "bytes=-10" both give [90,
  // 100), and "bytes=10-500" is cut to [10, 100). A list of several ranges gives none.
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string a(trim(value.substr(0, dash))), b(trim(value.substr(dash + 1)));
  try {
    if (a.empty()) {
      const std::uint64_t n = std::stoull(b);
      // A suffix longer than the file means the whole file; the min keeps the subtraction from
      // wrapping below zero.
      return std::make_pair(size - std::min(n, size), size);
    }
    const std::uint64_t start = std::stoull(a);
    std::uint64_t end = b.empty() ? size : std::stoull(b) + 1;
    end = std::min(end, size);
    return std::make_pair(start, end);
  } catch (...) {
    // stoull throws on text without leading digits and on numbers too large, so "bytes=-" ends
    // here as well.
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::size_t Request::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

std::string Request::path() const {
  // Without a '?' find returns npos, and substr then takes the whole target.
  return target.substr(0, target.find('?'));
}

Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.content = std::make_shared<const std::string>(std::move(body));
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply& Reply::set_header(std::string name, std::string value) {
  // Every header of that name goes, in any letter case, so exactly one is left afterwards, at the
  // end of the list.
  remove_header(name);
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
  return *this;
}

std::uint64_t Reply::body_length() const {
  if (!content) return 0;
  // An offset at or past the end gives 0 instead of wrapping. For 100 bytes of content, offset 90
  // and length 20, the result is 10, so send_reply stays inside the content.
  const std::uint64_t available = content->size() > offset ? content->size() - offset : 0;
  return length ? std::min(*length, available) : available;
}

// The same size and seed give the same bytes, and a shorter content is a prefix of a longer one
// with the same seed. Seed 0 starts the state at 1, since xorshift never leaves 0.
std::shared_ptr<const std::string> make_content(std::size_t size, std::uint32_t seed) {
  auto out = std::make_shared<std::string>(size, '\0');
  // A small xorshift generator: every offset differs from its neighbours, so a byte written at the
  // wrong place shows.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    (*out)[i] = static_cast<char>(x & 0xFF);
  }
  return out;
}

Handler serve_file(FileOptions options) {
  return [options = std::move(options)](const Request& request) {
    Reply reply;
    // Replies share the content through the pointer, so large files are not copied for each
    // request.
    reply.content = options.content;
    const std::uint64_t size = options.content ? options.content->size() : 0;
    if (options.etag) reply.headers.emplace_back("ETag", *options.etag);
    if (options.last_modified) reply.headers.emplace_back("Last-Modified", *options.last_modified);
    if (options.content_type) reply.headers.emplace_back("Content-Type", *options.content_type);
    if (options.content_disposition)
      reply.headers.emplace_back("Content-Disposition", *options.content_disposition);
    reply.pace = options.pace;
    // This returns before any range handling, so a chunked answer has neither Accept-Ranges nor a
    // 206 form.
    if (options.chunked) {
      reply.chunked = true;
      return reply;
    }

    auto range = request.header("Range");
    if (range && options.ranges) {
      if (auto if_range = request.header("If-Range")) {
        const bool fresh = (options.etag && *if_range == *options.etag) ||
                           (options.last_modified && *if_range == *options.last_modified);
        // Dropping the range makes the code below send the whole file with 200. With neither an
        // ETag nor a Last-Modified set, no If-Range value can match.
        if (!fresh) range.reset();
      }
    }
    // accept_ranges is independent of ranges: with ranges off and accept_ranges left at its
    // default, the answer still announces "bytes" but carries the whole file.
    if (!range || !options.ranges) {
      if (options.accept_ranges)
        reply.headers.emplace_back("Accept-Ranges", *options.accept_ranges);
      return reply;
    }
    const auto parsed = parse_range(*range, size);
    if (!parsed || parsed->first >= size) {
      // A new Reply is used so that the file's content, validators and pace do not go out with the
      // 416. An empty file ends here for every range, as no start is below size 0.
      Reply unsatisfiable = Reply::status_only(416);
      unsatisfiable.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return unsatisfiable;
    }
    reply.status = 206;
    reply.offset = parsed->first;
    // The parsed end is exclusive, but Content-Range names the last byte: [10, 20) of 100 bytes
    // gives length 10 and "bytes 10-19/100".
    reply.length = parsed->second - parsed->first;
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(parsed->first) + "-" +
                                                    std::to_string(parsed->second - 1) + "/" +
                                                    std::to_string(size));
    return reply;
  };
}

Handler overloaded(Handler inner, std::uint32_t limit, int status) {
  return [inner = std::move(inner), limit, status](const Request& request) {
    // in_flight includes the request itself, so a limit of 2 lets two run and refuses the third,
    // without calling inner.
    if (request.in_flight > limit) return Reply::text(status, "busy");
    return inner(request);
  };
}

LoopbackListener listen_on_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
  // then reads back which it chose. The caller owns the returned descriptor.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  return {fd, ntohs(addr.sin_port)};
}

TestHttpServer::TestHttpServer() {
  const auto listener = listen_on_loopback(256);
  listen_fd_ = listener.fd;
  port_ = listener.port;
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The thread starts last because it uses the listening socket and the pipe at once. Clients may
  // connect as soon as the constructor returns, since the socket is already listening.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // shutdown, not close, wakes a thread blocked in recv or send while leaving the descriptor for
    // that thread to close.
    for (const auto& [id, fd] : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  const char byte = 1;
  (void)::write(wake_pipe_[1], &byte, 1);
  // Once the acceptor has ended, threads_ can no longer grow, so the swap below gets every
  // connection thread.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // The joins happen without the lock, because each connection thread needs mutex_ to finish.
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string TestHttpServer::url(std::string_view path) const {
  // The path is appended as it is, so it needs its leading slash.
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string TestHttpServer::localhost_url(std::string_view path) const {
  return "http://localhost:" + std::to_string(port_) + std::string(path);
}

void TestHttpServer::route(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

std::vector<Request> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<Request> TestHttpServer::requests_for(std::string_view path) const {
  std::vector<Request> out;
  // requests() takes the lock itself and returns a copy, so this method must not hold mutex_ when
  // calling it.
  for (auto& r : requests())
    if (r.path() == path) out.push_back(r);
  return out;
}

bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts requests for all paths since the last clear_log. They are logged before their handler
  // runs, so true does not mean they were answered.
  return changed_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

void TestHttpServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  max_in_flight_.store(0);
}

void TestHttpServer::release_stalls() {
  std::lock_guard lock(mutex_);
  // Stalled threads wait for the epoch to change, so this frees those waiting now; a response that
  // stalls later waits for the next release.
  ++stall_epoch_;
  changed_.notify_all();
}

Handler TestHttpServer::handler_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = routes_.find(path);
  // The handler is returned as a copy so that it runs without mutex_. It may therefore call the
  // server's own methods, and route() can replace it during a request. Handlers can run on several
  // threads at once, so state they share needs its own protection.
  return it == routes_.end() ? Handler() : it->second;
}

void TestHttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The byte in the pipe is never read; its arrival alone ends the loop.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::uint64_t id = connections_.fetch_add(1) + 1;
    // The stop check and the registration share one lock. Either the destructor finds this socket
    // in open_fds_ and shuts it down, or this loop sees stopping_ and closes it; otherwise a join
    // could wait forever.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_[id] = fd;
    threads_.emplace_back([this, fd, id] { serve_connection(fd, id); });
  }
}

bool TestHttpServer::wait_stopping(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  // A sleep that a stop cuts short. Other notifications only recheck the predicate, so new
  // requests do not shorten the pacing.
  changed_.wait_until(lock, until, [&] { return stopping_; });
  return stopping_;
}

void TestHttpServer::serve_connection(int fd, std::uint64_t id) {
  std::string pending;
  char buf[16384];
  for (;;) {
    // Read one request head.
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means the client closed its end or the destructor shut the socket down.
      if (n <= 0) goto done;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    {
      Request request;
      request.connection = id;
      std::istringstream head(pending.substr(0, head_end));
      // Bytes after the blank line stay in pending as the start of the next request on this
      // connection.
      pending.erase(0, head_end + 4);
      std::string line;
      std::getline(head, line);
      std::istringstream first(line);
      std::string version;
      first >> request.method >> request.target >> version;
      while (std::getline(head, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // trim looks into the temporary from substr, so the text is copied into a string before
        // that temporary goes.
        request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
      }
      {
        // Counting, registering and logging happen under one lock, so requests arriving together
        // get consistent in_flight values and the maximum is not lost between its load and store.
        std::lock_guard lock(mutex_);
        // A request counts as in flight until its answer's last byte is about to go, or until
        // its client hung up: a client that drops a response halfway and asks again on a new
        // connection has only that one left, even when this server has not yet tried to send
        // into the closed one.
        std::uint32_t now_in_flight = 1;
        for (const auto& [other, other_fd] : answering_) {
          now_in_flight += peer_hung_up(other_fd) ? 0 : 1;
        }
        answering_[id] = fd;
        request.in_flight = now_in_flight;
        if (now_in_flight > max_in_flight_.load()) max_in_flight_.store(now_in_flight);
        log_.push_back(request);
      }
      changed_.notify_all();

      const Handler handler = handler_for(request.path());
      Reply reply = handler ? handler(request) : Reply::text(404, "not found");
      // Without a length, only the end of the connection tells the client that the body is
      // complete.
      const bool close_after = reply.close || reply.no_length ||
                               iequals(request.header("Connection").value_or(""), "close");
      // The client may send its next request (on another connection) the moment the last byte
      // arrives; by then this one has stopped counting.
      const auto answered = [&] {
        std::lock_guard lock(mutex_);
        answering_.erase(id);
      };
      const bool ok = send_reply(fd, reply, request.method == "HEAD", answered);
      // Covers answers that broke off before their last write; a second erase of the same id does
      // nothing.
      answered();
      if (!ok || close_after) goto done;
    }
  }
// The socket leaves open_fds_ before it is closed; otherwise the destructor could shut down a
// descriptor number the system had already given to something else.
done : {
  std::lock_guard lock(mutex_);
  open_fds_.erase(id);
}
  ::close(fd);
}

bool TestHttpServer::send_reply(int fd, const Reply& reply, bool head_only,
                                const std::function<void()>& answered) {
  // Returns false when the answer was cut short, by a failed write, a fault or a stop, and the
  // caller then closes the connection.
  const std::uint64_t length = reply.body_length();
  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  bool has_length = false;
  for (const auto& [n, v] : reply.headers) {
    head += n + ": " + v + "\r\n";
    // A Content-Length set by the handler is kept, so a test can announce a length that differs
    // from the body.
    if (iequals(n, "Content-Length")) has_length = true;
  }
  if (reply.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!reply.no_length && !has_length) {
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  if (reply.close || reply.no_length) head += "Connection: close\r\n";
  head += "\r\n";
  // Here the head is the last write, so the request stops counting before it goes.
  if (head_only || (length == 0 && !reply.chunked)) answered();
  if (!send_all(fd, head.data(), head.size())) return false;
  if (head_only) return true;

  const char* body = reply.content ? reply.content->data() + reply.offset : nullptr;
  std::uint64_t sent = 0;
  const std::uint64_t piece_size = 16384;
  const auto started = std::chrono::steady_clock::now();
  while (sent < length) {
    std::uint64_t piece = std::min(piece_size, length - sent);
    if (reply.stall_after) {
      // Pieces are trimmed to end exactly at the limit: with stall_after 1000 and a 5000-byte
      // body, the first piece is 1000 bytes and the next turn stalls. A body of 1000 bytes or less
      // completes normally.
      if (sent >= *reply.stall_after) {
        // Hold the connection open without sending, until released or stopped.
        std::unique_lock lock(mutex_);
        const auto epoch = stall_epoch_;
        changed_.wait(lock, [&] { return stopping_ || stall_epoch_ != epoch; });
        return false;
      }
      piece = std::min(piece, *reply.stall_after - sent);
    }
    if (reply.close_after) {
      if (sent >= *reply.close_after) return false;
      piece = std::min(piece, *reply.close_after - sent);
    }
    if (reply.pace > 0) {
      // The due time is reckoned from the start, so delays do not add up. At a pace of 32768, the
      // first 16384 bytes go at once and the next piece is due after 0.5 s.
      const auto due = started + std::chrono::microseconds(sent * 1'000'000 / reply.pace);
      if (wait_stopping(due)) return false;
    }
    if (reply.chunked) {
      char size_line[32];
      // The chunk size is written in hexadecimal, so a full piece of 16384 bytes is announced as
      // "4000".
      const int n = std::snprintf(size_line, sizeof size_line, "%llx\r\n",
                                  static_cast<unsigned long long>(piece));
      if (!send_all(fd, size_line, static_cast<std::size_t>(n))) return false;
    }
    if (!reply.chunked && sent + piece == length) answered();
    if (!send_all(fd, body + sent, piece)) return false;
    if (reply.chunked && !send_all(fd, "\r\n", 2)) return false;
    sent += piece;
  }
  if (reply.chunked) {
    // The zero-size chunk ends a chunked body, so the request counts as in flight until just
    // before it, even when the body is empty.
    answered();
    if (!send_all(fd, "0\r\n\r\n", 5)) return false;
  }
  return true;
}

}  // namespace vyk::test
