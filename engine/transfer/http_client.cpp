// The request side of the HTTP client: the pool of pairs, one request's state (`Transfer`) as
// libcurl's callbacks fill it, and the reads and pours of its body.
//
// A request checks a pair out of the pool (the most recent one that last spoke to the same host,
// else any idle one, else a new one), hands it to the pair's loop and waits for the head. The body
// goes into the pair's buffer of 256 KiB; when it is full, libcurl is paused until the reader took
// what is there, so a response holds at most that much whatever the server's speed. A reader that
// pours instead has every piece handed to its sink on the loop's thread.
//
// A connection is reused only while it holds nothing: bytes that came after an answer's end and
// before the next request was sent cannot be that request's answer (a server that wrote a forged
// answer behind the last one would otherwise have it taken for the next). libcurl 7.88 reads an
// answer up to its length and leaves what follows on the socket, so before each request on a
// connection that carried one, the socket (and, for TLS, what the TLS library holds read) is
// looked at; a connection that holds bytes is closed, and the request goes on a new one.
//
// Threading: a response belongs to one reader at a time. The reader and the loop meet under the
// pair's lock: libcurl's callbacks write the transfer's head and body fields with it held, and the
// reader waits on the pair's condition for what it needs.
#include "engine/transfer/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "engine/core/text.h"
#include "engine/transfer/coded_end.h"
#include "engine/transfer/http_loop.h"
#include "engine/transfer/transfer_texts.h"
#include "engine/transfer/url.h"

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

std::once_flag g_curl_init;

size_t on_header(char* data, size_t size, size_t count, void* user);
size_t on_body(char* data, size_t size, size_t count, void* user);
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user);
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address);
int on_prereq(void* user, char* primary_ip, char* local_ip, int primary_port, int local_port);

}  // namespace

struct ClientState {
  std::string user_agent;
  std::optional<std::string> ca_file;
  bool keep_https = false;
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
  // An easy handle of `conn` with the client's options, never used.
  Result<CURL*> make_easy(Conn& conn) const;
  Result<std::shared_ptr<Conn>> checkout(const std::string& key);
  void checkin(std::shared_ptr<Conn> conn);
};

struct Transfer final : Tenant {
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
  // The proxy's answer to the CONNECT of a tunnel (0 without one); noted at the end.
  long connect_code = 0;
  // Redirects of this request may go to https addresses only.
  bool https_only = false;
  // The request was not sent: the connection it would have reused held bytes nobody asked for.
  bool held_bytes = false;

  // Written by libcurl's callbacks (on the loop, or on the reader within a call into libcurl)
  // under the pair's lock: the head of the current response (a redirect or an interim response
  // starts a new one), the unread body and the end.
  std::uint16_t parsed_status = 0;
  bool location_seen = false;
  // The blank line that ends the current response's head came. libcurl ends a transfer whose
  // connection closed inside a head as if nothing were missing.
  bool head_ended = false;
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
  bool multi_failed = false;  // the multi handle itself failed (its result is then "out of memory")
  // Bytes handed out; written by the loop only while a sink is attached.
  std::uint64_t body_read = 0;
  // A body libcurl decodes is followed as it came, to tell whether its stream ended
  // (`follow_coding`); `coded_cut` when the transfer ended without it.
  bool follow_coding = false;
  std::unique_ptr<CodedEnd> coded_end;
  bool coded_cut = false;
  // The body of a cut stream had no length nor chunks: only the connection's close ended it.
  bool close_delimited = false;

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
      curl_easy_setopt(conn->easy, CURLOPT_DEBUGDATA, nullptr);
      curl_easy_setopt(conn->easy, CURLOPT_OPENSOCKETDATA, nullptr);
      curl_easy_setopt(conn->easy, CURLOPT_PREREQDATA, nullptr);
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
      multi_failed = true;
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
      curl_easy_getinfo(conn->easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      done = true;
      news = true;
      result = msg->data.result;
      if (result == CURLE_OK && coded_end &&
          coded_end->verdict() == CodedEnd::Verdict::CutOff) {
        coded_cut = true;
        result = CURLE_BAD_CONTENT_ENCODING;
      }
      finish();
    }
  }

  // The loop's word that libcurl acted for this transfer: the reader hears of what it waits for.
  void acted(CURLMcode result) override {
    settle(result);
    if (news) {
      news = false;
      conn->changed.notify_all();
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

  // At the end of the final head: follows the body when one coding names it, one that libcurl
  // decodes and this client can follow.
  void follow_coded_body() {
    std::vector<std::string> codings;
    bool chunked = false;
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : headers) {
      const bool encoding = ascii_iequals(name, "content-encoding");
      const bool transfer = ascii_iequals(name, "transfer-encoding");
      if (ascii_iequals(name, "content-length")) length = parse_u64_decimal(value);
      if (!encoding && !transfer) continue;
      for (const std::string_view item : header_list_items(value)) {
        const std::string coding = ascii_lower(item);
        if (transfer && coding == "chunked") chunked = true;
        if (encoding && !coding.empty() && coding != "identity") codings.push_back(coding);
      }
    }
    if (codings.size() != 1) return;
    coded_end = CodedEnd::follow(codings.front(), chunked, length);
    close_delimited = !chunked && !length;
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

  // libcurl's "unsupported protocol" means either a redirect it refused to follow, whose head
  // ended with a Location, or an answer that was not HTTP at all (a banner of another protocol,
  // bytes, a status line of no known version).
  bool refused_redirect() const {
    return head_ended && location_seen && parsed_status >= 300 && parsed_status < 400;
  }

  // The headers of the refused redirect are still the last ones received; the first Location,
  // the one libcurl follows, names the scheme.
  EngineError unsupported_redirect() const {
    std::string scheme;
    for (const auto& [name, value] : headers) {
      if (!ascii_iequals(name, "location")) continue;
      const auto colon = value.find(':');
      if (colon == std::string::npos) break;
      scheme = ascii_lower(value.substr(0, colon));
      const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
      const bool is_scheme =
          !scheme.empty() && letter(scheme[0]) && std::ranges::all_of(scheme, [&](char c) {
            return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
          });
      if (!is_scheme) scheme.clear();
      break;
    }
    return EngineError::bad_url(scheme.empty() ? std::string("unsupported scheme")
                                               : "unsupported scheme " + scheme);
  }

  // libcurl keeps a header line to 100 KB and a head to 300 KB. A longer line ends the transfer
  // as "out of memory" before the head is complete, a longer head as a receive error that says
  // so; both are the server's doing and come again on every try.
  bool headers_too_large() const {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (result == CURLE_TOO_LARGE) return true;
#endif
    if (result == CURLE_OUT_OF_MEMORY) return !head_done && !multi_failed;
    return result == CURLE_RECV_ERROR &&
           std::string_view(errbuf).starts_with("Too large response headers");
  }

  EngineError failure() const {
    if (coded_cut) {
      // With a length or chunks the server sent all it meant to, and sends the same again; a body
      // that only a close ended may have lost its end on the way.
      const std::string text(transfer_texts::kCompressedCutOff);
      return close_delimited ? EngineError::net(text) : EngineError::other(text);
    }
    if (result == CURLE_PARTIAL_FILE) return EngineError::truncated();
    // A redirect to a scheme other than http or https: no retry can cure it, so it must not
    // surface as a (transient) network error.
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
      if (refused_redirect()) {
        if (https_only) return EngineError::other(std::string(transfer_texts::kLeftHttps));
        return unsupported_redirect();
      }
      // The link is fine; the server at it is not (or not yet) answering in HTTP.
      return EngineError::net(std::string(transfer_texts::kNotHttp));
    }
    if (result == CURLE_WEIRD_SERVER_REPLY) {
      return EngineError::net(fmt::format(transfer_texts::kInvalidHttp,
                                          errbuf[0] ? errbuf : curl_easy_strerror(result)));
    }
    // Neither can a retry cure a redirect loop or a head too large.
    if (result == CURLE_TOO_MANY_REDIRECTS)
      return EngineError::other(std::string(transfer_texts::kTooManyRedirects));
    if (headers_too_large())
      return EngineError::other(std::string(transfer_texts::kHeadersTooLarge));
    if (result == CURLE_BAD_CONTENT_ENCODING)
      return EngineError::other(std::string(transfer_texts::kUndecodable));
    const std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
    // A certificate that is not trusted (self-signed, expired, for another host) does not become
    // trusted by waiting.
    if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_ISSUER_ERROR)
      return EngineError::other(
          fmt::format(fmt::runtime(transfer_texts::kCertificateNotTrusted), detail));
    // The proxy refused the tunnel to an https server: its answer is the proxy's own and says
    // nothing of the server. One that wants credentials or forbids the host answers the same
    // next time; one whose way on is busy or broken may not.
    if (connect_code >= 300 && connect_code <= 999) {
      const auto status = static_cast<std::uint16_t>(connect_code);
      const std::string text = fmt::format(fmt::runtime(transfer_texts::kProxyRefused), status,
                                           http_reason_phrase(status));
      if (EngineError::http(status).is_transient()) return EngineError::net(text);
      return EngineError::other(text);
    }
    // Out of descriptors: the process's shortage, which the download waits out.
    if (socket_errno == EMFILE || socket_errno == ENFILE) {
      const std::error_code code(socket_errno, std::generic_category());
      return EngineError::net("could not open a connection: " + system_error_text(code), code);
    }
    return EngineError::net(detail);
  }
};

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
    t->head_ended = false;
    t->begin = t->end = 0;
    t->coded_end.reset();
    const auto space = line.find(' ');
    t->parsed_status = 0;
    if (space != std::string_view::npos) {
      const auto code = parse_u64_decimal(line.substr(space + 1, 3));
      if (code && *code < 1000) t->parsed_status = static_cast<std::uint16_t>(*code);
    }
    return len;
  }
  if (line.empty()) {
    t->head_ended = true;
    const auto s = t->parsed_status;
    const bool interim = s >= 100 && s < 200;
    // libcurl follows every 3xx answer that names a Location; its head is not the one we want.
    const bool redirect = s >= 300 && s < 400 && t->location_seen;
    if (!interim && !redirect) {
      t->head_done = true;
      if (t->follow_coding) t->follow_coded_body();
    }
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

// The body's bytes as they came over the connection, before libcurl took off the chunks and the
// Content-Encoding.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t && type == CURLINFO_DATA_IN && t->coded_end)
    t->coded_end->feed(std::span<const char>(data, size));
  return 0;
}

// Opens a connection's socket as libcurl would (close-on-exec too), noting why one could not be
// opened, which libcurl does not tell: a process out of descriptors is not a server that failed.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t fd =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  auto* t = static_cast<Transfer*>(user);
  if (!t) return fd;
  if (fd == CURL_SOCKET_BAD) {
    t->socket_errno = errno;
  } else {
    t->conn->opened.emplace_back(fd, false);
  }
  return fd;
}

// The local port of a socket, to tell which of a pair's sockets a request goes out on (a closed
// number's reuse by another descriptor then never counts).
std::optional<int> local_port_of(curl_socket_t fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return std::nullopt;
}

// Whether bytes wait on a connection before its next request: on the socket, or read already by
// the TLS library and not handed out yet.
bool holds_bytes(curl_socket_t fd, CURL* easy) {
  char byte = 0;
  if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return true;
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls) return false;
  if (tls->backend != CURLSSLBACKEND_OPENSSL || !tls->internals) return false;
  return SSL_has_pending(static_cast<SSL*>(tls->internals)) != 0;
}

// Called once the connection of a request is made or taken from the cache, before the request is
// sent: a connection that carried a request before must hold nothing (see the top of the file).
int on_prereq(void* user, char*, char*, int, int local_port) {
  auto* t = static_cast<Transfer*>(user);
  if (!t) return CURL_PREREQFUNC_OK;
  for (auto& [fd, carried] : t->conn->opened) {
    if (local_port_of(fd) != local_port) continue;
    if (carried && holds_bytes(fd, t->conn->easy)) {
      t->held_bytes = true;
      return CURL_PREREQFUNC_ABORT;
    }
    carried = true;
  }
  return CURL_PREREQFUNC_OK;
}

}  // namespace

Result<std::shared_ptr<Conn>> ClientState::make_conn() const {
  auto conn = std::make_shared<Conn>();
  conn->body = std::make_unique_for_overwrite<char[]>(kBodyBufferSize);
  conn->body_capacity = kBodyBufferSize;
  conn->multi = curl_multi_init();
  if (!conn->multi) return EngineError::net("could not create a transfer handle");
  conn->easy = VYK_TRY(make_easy(*conn));
  loops[next_loop.fetch_add(1) % loops.size()]->enroll(conn);
  // A pair keeps only its last connection, so the pool's count per host is the count of idle
  // connections per host.
  curl_multi_setopt(conn->multi, CURLMOPT_MAXCONNECTS, 1L);
  return conn;
}

Result<CURL*> ClientState::make_easy(Conn& conn) const {
  CURL* e = curl_easy_init();
  if (!e) return EngineError::net("could not create a transfer handle");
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
  set(CURLOPT_DEBUGFUNCTION, &on_debug);
  set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  // A connection outlives the handle that opened it (the pair's cache keeps it), never the pair.
  set(CURLOPT_CLOSESOCKETFUNCTION, &close_pair_socket);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&conn));
  set(CURLOPT_PREREQFUNCTION, &on_prereq);
  if (rc != CURLE_OK) {
    curl_easy_cleanup(e);
    return EngineError::net(curl_easy_strerror(rc));
  }
  return e;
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
                                std::chrono::duration<double> idle_limit) {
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

void HttpClient::close_idle_connections() const {
  if (!state_) return;
  std::vector<std::shared_ptr<http_detail::Conn>> closing;  // closed after the pool's lock is let go
  {
    std::lock_guard lock(state_->pool_mutex);
    closing.swap(state_->idle);
  }
}

Result<HttpResponse> HttpClient::get(std::string_view url, const HeaderMap& headers,
                                     const CancellationToken& cancel, Deadline deadline,
                                     ContentDecoding decoding) const {
  return send(url, headers, std::nullopt, cancel, deadline, decoding);
}

Result<HttpResponse> HttpClient::post(std::string_view url, const HeaderMap& headers,
                                      std::span<const char> body, const CancellationToken& cancel,
                                      Deadline deadline) const {
  return send(url, headers, body, cancel, deadline, ContentDecoding::Off);
}

Result<HttpResponse> HttpClient::send(std::string_view url, const HeaderMap& headers,
                                      std::optional<std::span<const char>> body,
                                      const CancellationToken& cancel, Deadline deadline,
                                      ContentDecoding decoding) const {
  if (!state_) return EngineError::net("no HTTP client");
  auto parsed = parse_absolute_url(url);
  if (!parsed.ok()) return EngineError::bad_url(parsed.error().message);
  if (!is_web_scheme(parsed->scheme))
    return EngineError::bad_url(fmt::format("unsupported scheme {}", parsed->scheme));
  const std::string key = fmt::format("{}://{}:{}", parsed->scheme,
                                      ascii_lower(parsed->host.value_or("")), parsed->port);

  // A connection found holding bytes before the request went out is closed by the abort; the
  // request then goes once more, on a new connection.
  for (bool fresh = false;; fresh = true) {
    auto t = std::make_unique<Transfer>();
    t->client = state_;
    t->conn = VYK_TRY(state_->checkout(key));
    for (const auto& [name, value] : headers.entries()) {
      // "Name:" with nothing after it would tell libcurl to drop the header; "Name;" sends it
      // empty.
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
    if (t->conn->easy_used) {
      // Every request runs on an easy handle of its own; the connection it may reuse lives in the
      // multi handle's cache. A used handle keeps state of its last transfer, and the next answer
      // can reach it: a folded header line (one that begins with a space) at the head of an
      // answer is joined to the header libcurl stored last, and libcurl 7.88 could still point at
      // a header of the last answer there, freed by then, when a retry followed a failed attempt.
      CURL* fresh_easy = VYK_TRY(state_->make_easy(*t->conn));
      curl_easy_cleanup(t->conn->easy);
      t->conn->easy = fresh_easy;
    }
    t->conn->easy_used = true;
    CURL* e = t->conn->easy;
    curl_easy_setopt(e, CURLOPT_URL, parsed->url.c_str());
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    t->https_only = state_->keep_https && parsed->scheme == "https";
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, t->https_only ? "https" : "http,https");
    if (body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    // libcurl decodes what the answer's Content-Encoding names once an accepted encoding is set;
    // "identity" is what a request without its own Accept-Encoding then asks for (the download's
    // requests carry their own), so the server is still asked not to compress.
    const bool decode = decoding == ContentDecoding::On;
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, decode ? "identity" : nullptr);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, decode ? 1L : 0L);
    // libcurl does not tell when a stream it decodes stops early; the raw bytes reach the debug
    // callback, which libcurl calls only on a verbose handle.
    t->follow_coding = decode;
    curl_easy_setopt(e, CURLOPT_VERBOSE, decode ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, decode ? t.get() : nullptr);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->request_headers);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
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
    if (t->done && t->held_bytes && !fresh) continue;
    if (t->done && t->result == CURLE_OK && !t->head_ended) {
      // The connection closed inside the head: there is no answer, as after an early close.
      return EngineError::net(std::string(transfer_texts::kHeadCutOff));
    }
    if (!t->head_done && t->done && t->result != CURLE_OK) {
      // Failed before any usable head: the request was not answered.
      if (t->result == CURLE_PARTIAL_FILE) return EngineError::net(curl_easy_strerror(t->result));
      return t->failure();
    }
    return HttpResponse(std::move(t));
  }
}

Result<HttpClient> build_http_client(std::string_view user_agent,
                                     const HttpClientOptions& options) {
  if (!is_valid_header_value(user_agent))
    return EngineError::other(std::string(transfer_texts::kUserAgentInvalid));
  std::call_once(http_detail::g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto state = std::make_shared<http_detail::ClientState>();
  state->user_agent = std::string(user_agent);
  state->ca_file = options.ca_file;
  state->keep_https = options.keep_https;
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
