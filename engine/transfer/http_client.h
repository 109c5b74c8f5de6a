#pragma once
// The program's HTTP client, on libcurl.
//
// One client object (`HttpClient`, a shared handle) serves every request. Requests are pull-style:
// `HttpClient::get` returns once the response head has arrived, and the caller then reads the body
// chunk by chunk with `HttpResponse::read`, each read with its own deadline and woken at once when
// its cancellation token fires. A response is a movable value, so the probe's unread response can
// be handed to another thread (the first segment worker) and read there.
//
// How it maps onto libcurl: every request runs on a pair (a fresh easy handle in a multi handle of
// its own) that the client's event loops drive (engine/transfer/http_loop.h); the loop leaves the
// body in the pair's buffer, where the thread that reads takes it, or hands it to the reader's
// sink. The pair is taken from the client's pool and given back when the response ends, so a
// finished transfer's connection, which lives in that multi handle's cache, serves the next request
// to the same host from any thread. DNS answers and TLS sessions are shared between all pairs
// through a share handle.
//
// Options of every client: HTTP/1.1 only (TLS offers only "http/1.1"), redirects followed up to 16,
// http and https only (for requests and for redirects), a 20 s connect timeout, TCP keep-alive
// (30 s idle, then every 15 s), proxies from the environment, idle connections reused for 90 s and
// at most 64 kept per host, no total or low-speed timeout (stalls are the callers' read deadlines:
// time a caller spends in the speed limiter is not a stall), no content decoding unless a request
// asks for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cancellation.h"
#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"
#include "engine/transfer/deadline.h"
#include "engine/transfer/request_context.h"

namespace vyk {

namespace http_detail {
struct ClientState;
struct Transfer;
}  // namespace http_detail

// An open response: its head, and the body still to be read.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  // Dropping a response whose body was not read to the end closes its connection.
  ~HttpResponse();

  std::uint16_t status() const;
  // The address of the response after all redirects, as the URL parser writes it.
  const std::string& url() const;
  // The head's headers in order (values as received, their bytes unchecked).
  const std::vector<HeaderPair>& headers() const;
  // The first value of a header, by name in any ASCII letter case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body length the response announces (Content-Length); none when it does not.
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the body, at most `max` bytes, valid until the next call. An empty span is
  // the clean end of the body (every later call gives it again). Errors: `Stalled` when nothing
  // arrived before `deadline`, `Cancelled` when `cancel` fired, `Truncated` when the server closed
  // the connection before the announced end, `Net` for any other failure.
  Result<std::span<const char>> read(const CancellationToken& cancel, Deadline deadline,
                                     std::size_t max = SIZE_MAX);

  // What a sink did with a piece of the body.
  enum class Sink {
    Taken,     // the piece is used; more may come
    Stop,      // the piece is used; no more to the sink (the rest stays readable)
    HandBack,  // the piece is not used: it and the rest stay readable
  };
  // Called on the client's loop thread with every piece, under the connection's lock: it must not
  // block, nor touch this response.
  using BodySink = std::function<Sink(std::span<const char>)>;

  // Pours the body into `sink` as it arrives, with no wake-up of the calling thread for each
  // piece, which sleeps until the body ended, the sink stopped or handed a piece back, or `cancel`
  // fired, or nothing arrived for `idle_limit`. True at the end of the body (later reads give the
  // end again), false when the sink stopped or handed back. Errors are those of `read`; a stall
  // is `idle_limit` without a byte. Unread bytes a response already holds go to the sink first.
  // The limit is a user's read timeout, which may be far beyond what the clock counts in its
  // ticks: it is taken in seconds of a float, and a huge one is no limit.
  Result<bool> pour(const BodySink& sink, const CancellationToken& cancel,
                    std::chrono::duration<double> idle_limit);

  // Body bytes handed out so far (to the sink too).
  std::uint64_t body_read() const;

 private:
  friend class HttpClient;
  explicit HttpResponse(std::unique_ptr<http_detail::Transfer> transfer);
  std::unique_ptr<http_detail::Transfer> transfer_;
};

// Whether a request's body is handed out as it came (offsets into it are offsets into the file)
// or, when the server compressed it (Content-Encoding gzip, deflate, br or zstd), decoded. A
// decoded body has no offsets that a range could name, so only a request that carries a whole
// body asks for it; the response's Content-Length is then the encoded body's.
enum class ContentDecoding { Off, On };

struct HttpClientOptions {
  // Certificate authorities to trust in place of the system's (a PEM file); none: the system's.
  std::optional<std::string> ca_file;
  // A request to an https address follows redirects to https addresses only; one that leaves
  // https fails with `Other` (`kLeftHttps`). For the program's own services, whose answers must
  // come from their authenticated servers: a plain-http hop could be answered by anyone on the
  // path. Downloads follow the user's links wherever they go.
  bool keep_https = false;
};

// A shared handle: copies use the same pool of connections.
class HttpClient {
 public:
  // A handle with no client behind it; requests fail with `Net`.
  HttpClient() = default;

  const std::string& user_agent() const;

  // GETs `url` with `headers` (which override the client's own User-Agent and Accept). Returns once
  // the final response's head has arrived, whatever its status. Errors: `BadUrl` for an address
  // that is not http or https, `Stalled` when no head arrived before `deadline`, `Cancelled`,
  // `Net` when the request failed to be sent or answered.
  Result<HttpResponse> get(std::string_view url, const HeaderMap& headers,
                           const CancellationToken& cancel, Deadline deadline = kNoDeadline,
                           ContentDecoding decoding = ContentDecoding::Off) const;
  // POSTs `body` to `url` and returns as `get` does. The bytes are sent from where they are, not
  // copied: they must stay alive and unchanged until the response is dropped.
  Result<HttpResponse> post(std::string_view url, const HeaderMap& headers,
                            std::span<const char> body, const CancellationToken& cancel,
                            Deadline deadline = kNoDeadline) const;

  // Idle connection pairs kept for reuse (for tests).
  std::size_t idle_connections() const;
  // Closes the idle pairs at once instead of after their 90 s: each holds a socket and the
  // handles of its loop, which a process out of file descriptors needs more than a warm
  // connection.
  void close_idle_connections() const;

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend Result<HttpClient> build_http_client(std::string_view user_agent,
                                              const HttpClientOptions& options);
  Result<HttpResponse> send(std::string_view url, const HeaderMap& headers,
                            std::optional<std::span<const char>> body,
                            const CancellationToken& cancel, Deadline deadline,
                            ContentDecoding decoding) const;
  std::shared_ptr<http_detail::ClientState> state_;
};

// Builds a client. The user agent must be a valid header value (no byte below 32 except tab, no
// 127); an invalid one gives `Other` with a text that says so (`kUserAgentInvalid`), any other
// build failure `Net`.
Result<HttpClient> build_http_client(std::string_view user_agent,
                                     const HttpClientOptions& options = {});

}  // namespace vyk
