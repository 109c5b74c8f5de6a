#pragma once
// A loopback server that answers every request with bytes a test writes out in full, for answers
// no well-behaved server sends: a head cut off, a folded header line, a status line that is not
// HTTP, a banner of another protocol.
//
//   vyk::test::RawHttpServer server([](std::size_t n, const std::string& head) {
//     return n == 0 ? "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"
//                   : "HTTP/1.1 200 OK\r\n folded\r\nContent-Length: 1\r\n\r\nx";
//   });
//   std::string url = server.url("/f");
//
// The server reads a request's head and writes the script's answer for the n-th request (counted
// from 0 over all connections); then it closes the connection, or with `keep_alive` waits for the
// next request on it. The first answer may be sent before any request arrives (`greet`), as a
// server of another protocol does. With `tls` (a certificate and its key, PEM files) it speaks
// TLS, each answer written in one go: records of 16 KiB from the answer's first byte.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vyk::test {

class RawHttpServer {
 public:
  // The answer to request `n`, given its head as received.
  using Script = std::function<std::string(std::size_t n, const std::string& head)>;

  struct Tls {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
  };

  explicit RawHttpServer(Script script, bool greet = false, bool keep_alive = false,
                         std::optional<Tls> tls = std::nullopt);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // "http://127.0.0.1:PORT/path", or https with TLS.
  std::string url(std::string_view path) const;
  // Requests answered so far.
  std::size_t requests() const { return requests_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Script script_;
  bool greet_;
  bool keep_alive_;
  void* tls_context_ = nullptr;  // the SSL_CTX of a TLS server
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<std::size_t> requests_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::vector<int> open_fds_;         // guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
};

}  // namespace vyk::test
