#pragma once
// An HTTP/1.1 server on loopback for tests: real sockets, keep-alive, one thread per connection.
//
// Use:
//   vyk::test::TestHttpServer server;                        // listens on 127.0.0.1, any free port
//   auto content = vyk::test::make_content(1 << 20);         // deterministic bytes
//   server.route("/file.bin", vyk::test::serve_file({.content = content}));
//   std::string url = server.url("/file.bin");               // "http://127.0.0.1:PORT/file.bin"
//   ... run the code under test ...
//   auto seen = server.requests();                           // every request, in arrival order
//   server.max_in_flight();                                  // most requests handled at once
//
// A route is a `Handler`: a function from the `Request` to the `Reply` to send. `serve_file` makes
// the handler of a file with byte ranges, a strong ETag and Last-Modified, and If-Range; its
// `FileOptions` switch off ranges, drop Accept-Ranges, send a chunked body of unknown length, pace
// the body, and set Content-Type and Content-Disposition. Faults are the `Reply`'s own fields, so a
// test arranges them by wrapping a handler:
//
//   auto file = serve_file({.content = content});
//   std::atomic<int> n{0};
//   server.route("/f", [&, file](const Request& r) {
//     Reply reply = file(r);
//     if (n++ == 0) reply.stall_after = 1000;                // first response stalls after 1000 B
//     return reply;
//   });
//
// Reply faults: `stall_after` (stop sending after K body bytes and hold the connection open until
// the server stops), `close_after` (close the connection after K body bytes), `pace` (bytes per
// second), `chunked` / `no_length` (unknown length: chunked, or ended by closing). Helpers build
// the other faults: `overloaded(handler, n, status)` answers `status` (503 or 429) to every request
// beyond n in flight at once; `Reply::redirect(location)`; and a handler may rewrite Content-Range
// (a wrong start or total) through `Reply::set_header`.
//
// `localhost_url(path)` names the same server through another host name, for redirects across
// hosts.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vyk::test {

struct Request {
  std::string method;
  // Path and query as sent.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  // Which TCP connection carried it (numbered from 1 in accept order).
  std::uint64_t connection = 0;
  // Requests being answered when this one arrived, itself included (not those whose client has
  // hung up).
  std::uint32_t in_flight = 0;

  // The first value of a header, by name in any letter case.
  std::optional<std::string> header(std::string_view name) const;
  // How many headers carry this name.
  std::size_t header_count(std::string_view name) const;
  // The path without the query.
  std::string path() const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `length` bytes of `content` from `offset` (the whole content when length is none).
  std::shared_ptr<const std::string> content;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;

  // Unknown length: chunked transfer coding, or no length at all (the body ends with the
  // connection).
  bool chunked = false;
  bool no_length = false;
  // Body bytes per second (0: as fast as the socket takes them).
  std::uint64_t pace = 0;
  // Faults.
  std::optional<std::uint64_t> stall_after;
  std::optional<std::uint64_t> close_after;
  // Close the connection after this response.
  bool close = false;

  static Reply status_only(int status);
  static Reply text(int status, std::string body);
  static Reply redirect(std::string location, int status = 302);
  // Replaces (or adds) a header.
  Reply& set_header(std::string name, std::string value);
  Reply& remove_header(std::string_view name);
  std::uint64_t body_length() const;
};

using Handler = std::function<Reply(const Request&)>;

// The content of a file in tests: `size` bytes of a pattern that differs at every offset.
// A socket listening on 127.0.0.1 at a port the system picked (close-on-exec), and that port;
// throws when the system refuses one.
struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};
LoopbackListener listen_on_loopback(int backlog);

std::shared_ptr<const std::string> make_content(std::size_t size, std::uint32_t seed = 1);

struct FileOptions {
  std::shared_ptr<const std::string> content;
  // Honour Range requests (206 answers); otherwise every answer is 200 with the whole file.
  bool ranges = true;
  // The Accept-Ranges header value of 200 answers (none: no header).
  std::optional<std::string> accept_ranges = "bytes";
  std::optional<std::string> etag = "\"vyk-test-1\"";
  std::optional<std::string> last_modified = "Wed, 21 Oct 2015 07:28:00 GMT";
  // Unknown length: a chunked body (and no range support).
  bool chunked = false;
  std::optional<std::string> content_type = std::nullopt;
  std::optional<std::string> content_disposition = std::nullopt;
  std::uint64_t pace = 0;
};

// A file with byte ranges (one range per request) and If-Range checked against the ETag (or the
// Last-Modified value): a stale validator gets the whole file with 200, an unsatisfiable range 416.
Handler serve_file(FileOptions options);

// Answers `status` to every request that arrives while more than `limit` are in flight.
Handler overloaded(Handler inner, std::uint32_t limit, int status = 503);

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  std::string localhost_url(std::string_view path) const;

  // Routes match the path exactly (without the query); unknown paths get 404.
  void route(std::string path, Handler handler);

  std::vector<Request> requests() const;
  std::vector<Request> requests_for(std::string_view path) const;
  // Waits until at least `count` requests arrived; false at the deadline.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  std::uint32_t max_in_flight() const { return max_in_flight_.load(); }
  std::uint64_t connections_accepted() const { return connections_.load(); }
  void clear_log();

  // Lets every stalled response go on (they then close their connections).
  void release_stalls();

 private:
  void accept_loop();
  void serve_connection(int fd, std::uint64_t id);
  // Calls `answered` just before the write that ends the answer (it may not come at all when
  // the answer breaks off first).
  bool send_reply(int fd, const Reply& reply, bool head_only,
                  const std::function<void()>& answered);
  bool wait_stopping(std::chrono::steady_clock::time_point until);
  Handler handler_for(const std::string& path) const;

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;  // guards everything below it
  mutable std::condition_variable changed_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> log_;
  std::map<std::uint64_t, int> open_fds_;
  // The connections whose request is being answered, by id.
  std::map<std::uint64_t, int> answering_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  std::uint64_t stall_epoch_ = 0;

  std::atomic<std::uint32_t> max_in_flight_{0};
  std::atomic<std::uint64_t> connections_{0};
};

}  // namespace vyk::test
