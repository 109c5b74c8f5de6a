#pragma once
// The per-user socket that the running application listens on: the browser's host and a second
// start of the program hand their requests to it. One Unix stream socket per user:
//
//   $XDG_RUNTIME_DIR/com.veltrix.vyk-<user>.sock, or without that variable
//   /tmp/com.veltrix.vyk-<uid>/com.veltrix.vyk-<user>.sock in a folder of ours (0700).
//
// Only the first instance serves: the server takes a flock on the sibling "<socket>.lock" and
// keeps it while it listens, and removes a socket file left by a crashed server only while it
// holds that lock, so a live server's socket is never taken away. Both ends check the other's
// user id (SO_PEERCRED): the server drops peers of another user, the client refuses a server of
// another user, whatever the file modes say.
//
// Threading: a listener's accept() runs on one thread; stop() may be called from any other. A
// connection belongs to one thread at a time.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/core/result.h"

namespace vyk::platform {

template <class T>
using SysResult = Result<T, std::error_code>;

// USERNAME, else USER (each only when set to valid UTF-8), else the account's name from the
// password database, else "", reduced to the ASCII letters, digits, "-" and "_": "user 01.x"
// gives "user01x".
std::string pipe_user_part();

// The socket's path for the current environment; creates the private fallback folder when
// XDG_RUNTIME_DIR is not set to an absolute path.
SysResult<std::filesystem::path> pipe_socket_path();
// The same for a given runtime folder (none: use the fallback under `tmp_base`).
SysResult<std::filesystem::path> pipe_socket_path_in(
    const std::optional<std::filesystem::path>& runtime_dir, const std::filesystem::path& tmp_base);

// Makes `dir` a folder that only we can enter: created with 0700 when missing; an existing one
// must be a real folder (not a link) owned by us, and loses any group or other rights.
SysResult<void> ensure_private_dir(const std::filesystem::path& dir);

// One connected stream, either end. Reads and writes repeat on EINTR; a time limit that runs out
// gives std::errc::timed_out.
class SocketConnection {
 public:
  SocketConnection() = default;
  explicit SocketConnection(int fd) : fd_(fd) {}
  SocketConnection(SocketConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  SocketConnection& operator=(SocketConnection&& o) noexcept;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;
  ~SocketConnection() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  // Limits for each single read and each single write (zero: none).
  SysResult<void> set_time_limits(std::chrono::milliseconds receive,
                                  std::chrono::milliseconds send);
  // The user id of the process at the other end.
  SysResult<uid_t> peer_uid() const;

  // Up to `size` bytes; 0 at the end of input.
  SysResult<std::size_t> read_some(char* buffer, std::size_t size);
  // All of `data`; a write that takes nothing gives std::errc::broken_pipe.
  SysResult<void> write_all(std::string_view data);

 private:
  int fd_ = -1;
};

// Connects to the server at `path` and checks that it runs as our user. `limits` bounds the
// connect itself and becomes the connection's receive and send limit.
SysResult<SocketConnection> connect_socket(const std::filesystem::path& path,
                                           std::chrono::milliseconds limits);

// Ends every pending and later read or write on the socket `fd` at once (its owner then sees the
// end of input); the descriptor stays open. For a thread that must wake another's connection.
void interrupt_socket(int fd);

class SocketListener {
 public:
  // Takes the sibling lock (std::errc::address_in_use when another process holds it), removes a
  // stale socket file, binds and listens. The socket file is readable and writable by us only.
  static SysResult<SocketListener> listen(const std::filesystem::path& path);

  SocketListener(SocketListener&& o) noexcept;
  SocketListener& operator=(SocketListener&&) = delete;
  SocketListener(const SocketListener&) = delete;
  ~SocketListener();

  const std::filesystem::path& path() const { return path_; }

  // Waits for the next client. A peer of another user is closed unserved, counted, and reported
  // as std::errc::permission_denied (the caller goes on accepting). After stop():
  // std::errc::operation_canceled.
  SysResult<SocketConnection> accept();
  // Wakes accept() for good. Safe from any thread.
  void stop();
  std::size_t refused_peers() const { return refused_.load(); }

 private:
  SocketListener(std::filesystem::path path, int lock_fd, int listen_fd, int wake_fd);

  std::filesystem::path path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<std::size_t> refused_{0};
};

}  // namespace vyk::platform
