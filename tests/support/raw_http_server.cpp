/*
 * Answers connections on loopback with scripted bytes, over plain TCP or TLS. One thread accepts
 * and starts a further thread per connection, which reads a request head up to its blank line,
 * asks the script for the answer and writes it unchanged. The open sockets, these threads and the
 * stop flag share one mutex, so that the destructor can wake blocked threads and join them.
 */
#include "tests/support/raw_http_server.h"

#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include <openssl/ssl.h>

namespace vyk::test {

RawHttpServer::RawHttpServer(Script script, bool greet, bool keep_alive, std::optional<Tls> tls)
    : script_(std::move(script)), greet_(greet), keep_alive_(keep_alive) {
  if (tls) {
    // SSL_write has no MSG_NOSIGNAL: a client that closes first would end the test program, as
    // it would end Vyk had the program not ignored the signal from its start.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context ||
        SSL_CTX_use_certificate_file(context, tls->cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(context);
      throw std::runtime_error("cannot set up TLS");
    }
    tls_context_ = context;
  }
  const auto listener = listen_on_loopback(64);
  listen_fd_ = listener.fd;
  port_ = listener.port;
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, because the thread uses the socket, the pipe and the settings made above.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawHttpServer::~RawHttpServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting down wakes a thread blocked in a read, yet leaves the descriptor for serve() to
    // close.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  const char byte = 1;
  (void)::write(wake_pipe_[1], &byte, 1);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // The acceptor has ended, so no thread can be added any more. The joins run without the mutex,
    // which serve() takes at its end.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string RawHttpServer::url(std::string_view path) const {
  return (tls_context_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

void RawHttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // A connection accepted after the destructor went through open_fds_ would miss its shutdown,
    // so it is dropped here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawHttpServer::serve(int fd) {
  SSL* tls = nullptr;
  if (tls_context_) {
    tls = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(tls, fd);
    if (SSL_accept(tls) != 1) {
      SSL_free(tls);
      tls = nullptr;
    }
  }
  const auto receive = [&](char* buffer, std::size_t size) -> ssize_t {
    if (tls) return SSL_read(tls, buffer, static_cast<int>(size));
    return ::recv(fd, buffer, size, 0);
  };
  const auto transmit = [&](const char* data, std::size_t size) -> ssize_t {
    if (tls) return SSL_write(tls, data, static_cast<int>(size));
    return ::send(fd, data, size, MSG_NOSIGNAL);
  };
  // Kept across requests: bytes after one head stay here for the next round.
  std::string received;
  // After a failed TLS handshake tls is null, and the script is not called at all.
  for (bool first = true; !tls_context_ || tls; first = false) {
    std::string head;
    if (!(greet_ && first)) {
      char buffer[4096];
      std::size_t end;
      while ((end = received.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = receive(buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
      if (end == std::string::npos && !first) break;  // the client closed the connection
      // The blank line belongs to the head: in "GET / HTTP/1.1\r\n\r\n" it is found at 14, so 18
      // bytes are taken. A first head cut short still goes to the script.
      head = received.substr(0, end == std::string::npos ? received.size() : end + 4);
      received.erase(0, head.size());
    }
    // Runs without the mutex, so connections may call the script at the same time, each with its
    // own number.
    const std::string answer = script_(requests_.fetch_add(1), head);
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t n = transmit(answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (!keep_alive_) break;
  }
  if (tls) {
    SSL_shutdown(tls);
    SSL_free(tls);
  }
  // The client sees the end of the answer as the end of the connection.
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  // Reads until the client closes, since closing with unread input can reset the connection and
  // lose the answer's end.
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  std::lock_guard lock(mutex_);
  // Taken off the list before the close, under the lock, so the destructor cannot shut down a
  // reused descriptor number.
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace vyk::test
