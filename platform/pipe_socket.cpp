/*
 * Provides a local stream socket that connects processes of one user. The path comes from the
 * runtime folder or a private folder under /tmp, and both sides compare the peer's user id with
 * their own before a connection is handed out. A listener holds a lock file for its whole life,
 * which lets it clear a leftover socket file without disturbing a live server. Its accept waits on
 * the socket and on an eventfd together, so that stop can end the wait from another thread.
 */
#include "platform/pipe_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "platform/known_folders.h"

namespace vyk::platform {
namespace fs = std::filesystem;

namespace {

// Must be called right after the failing call, before anything else can change errno.
std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

std::error_code errc(std::errc e) {
  return std::make_error_code(e);
}

SysResult<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The ">=" keeps one byte for the terminating zero: with Linux's 108-byte sun_path the longest
  // path is 107 bytes.
  if (s.size() >= sizeof(addr.sun_path)) return errc(std::errc::filename_too_long);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

SysResult<void> set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  // Splits the limit into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. A limit of
  // zero means no time limit to the kernel.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return last_error();
  return {};
}

SysResult<uid_t> peer_uid_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return last_error();
  return cred.uid;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The name of the account we run as, from the password database; nullopt when it has none.
std::optional<std::string> account_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no fixed size", hence the 1024 start. ERANGE means the entry did
  // not fit, and the buffer doubles until it reaches 1 MiB.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    // Copied, because pw_name points into `buffer`.
    return std::string(found->pw_name);
  }
}

}  // namespace

std::string pipe_user_part() {
  auto name = utf8_env_var("USERNAME");
  if (!name) name = utf8_env_var("USER");
  // Without either (a browser or a service may start us with a bare environment) the account's
  // own name, so that such a start meets the instance started from the desktop.
  if (!name) name = account_name();
  // Dropping other characters, "/" and "." among them, keeps the result within one file name:
  // "ann.b/c" becomes "annbc". The result can be empty, and then the socket name simply ends in
  // "-.sock".
  std::string out;
  for (char c : name.value_or("")) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (keep) out += c;
  }
  return out;
}

SysResult<void> ensure_private_dir(const fs::path& dir) {
  // An existing folder is fine at this point; the checks on the opened descriptor decide whether
  // it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  // Opened without following a link, so the checks and the chmod below concern the folder
  // itself, not whatever somebody made the name point to.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR ? errc(std::errc::not_a_directory) : last_error();
  struct stat st {};
  std::error_code ec;
  // The owner is checked before the mode. Any bit for group or others triggers the chmod: 0750 &
  // 077 is 050, so that folder becomes 0700.
  if (::fstat(fd, &st) != 0) {
    ec = last_error();
  } else if (st.st_uid != ::geteuid()) {
    ec = errc(std::errc::permission_denied);
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    ec = last_error();
  }
  ::close(fd);
  if (ec) return ec;
  return {};
}

SysResult<fs::path> pipe_socket_path_in(const std::optional<fs::path>& runtime_dir,
                                        const fs::path& tmp_base) {
  const std::string name = std::string(kAppIdentifier) + "-" + pipe_user_part() + ".sock";
  if (runtime_dir) return *runtime_dir / name;
  // The user id in the name gives each user a separate folder in the shared base, for example
  // "com.veltrix.vyk-1000".
  const fs::path dir = tmp_base / (std::string(kAppIdentifier) + "-" + std::to_string(::geteuid()));
  if (auto r = ensure_private_dir(dir); !r.ok()) return r.error();
  return dir / name;
}

SysResult<fs::path> pipe_socket_path() {
  std::optional<fs::path> runtime;
  if (auto v = utf8_env_var("XDG_RUNTIME_DIR"); v && !v->empty() && (*v)[0] == '/') runtime = *v;
  return pipe_socket_path_in(runtime, "/tmp");
}

// ----- connections -----

SocketConnection& SocketConnection::operator=(SocketConnection&& o) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void SocketConnection::close() {
  close_fd(fd_);
}

SysResult<void> SocketConnection::set_time_limits(std::chrono::milliseconds receive,
                                                  std::chrono::milliseconds send) {
  if (auto r = set_timeout(fd_, SO_RCVTIMEO, receive); !r.ok()) return r;
  return set_timeout(fd_, SO_SNDTIMEO, send);
}

SysResult<uid_t> SocketConnection::peer_uid() const {
  return peer_uid_of(fd_);
}

// Returns as soon as some bytes are there, so a message may take several calls. For a non-empty
// buffer, 0 means the peer has closed its sending side.
SysResult<std::size_t> SocketConnection::read_some(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // On a blocking socket this is how the kernel reports that SO_RCVTIMEO ran out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return errc(std::errc::timed_out);
    return last_error();
  }
}

SysResult<void> SocketConnection::write_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE that would end the
    // process. The send may take only part of the data, and the time limit applies to each send
    // rather than the whole loop. After an error, part of the data may already be with the peer.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return errc(std::errc::timed_out);
      return last_error();
    }
    if (n == 0) return errc(std::errc::broken_pipe);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<SocketConnection> connect_socket(const fs::path& path, std::chrono::milliseconds limits) {
  auto addr = socket_address(path);
  if (!addr.ok()) return addr.error();
  SocketConnection conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!conn.is_open()) return last_error();
  // The send limit also bounds connect() when the server's backlog is full.
  if (auto r = conn.set_time_limits(limits, limits); !r.ok()) return r.error();
  while (::connect(conn.fd(), reinterpret_cast<const sockaddr*>(&addr.value()),
                   sizeof(sockaddr_un)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return errc(std::errc::timed_out);
    return last_error();
  }
  auto uid = conn.peer_uid();
  if (!uid.ok()) return uid.error();
  // A socket of another user at our path is not our application, whatever it answers.
  if (uid.value() != ::geteuid()) return errc(std::errc::permission_denied);
  return conn;
}

// Wakes a thread blocked in a read or write on this socket, which closing the descriptor would not
// reliably do. The descriptor stays open, so its owner still has to close it.
void interrupt_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

// ----- the listener -----

SocketListener::SocketListener(fs::path path, int lock_fd, int listen_fd, int wake_fd)
    : path_(std::move(path)), lock_fd_(lock_fd), listen_fd_(listen_fd), wake_fd_(wake_fd) {}

// The source is left with -1 descriptors, so its destructor neither removes the socket file nor
// releases the lock. The atomic counter cannot be moved, so its value is copied.
SocketListener::SocketListener(SocketListener&& o) noexcept
    : path_(std::move(o.path_)),
      lock_fd_(std::exchange(o.lock_fd_, -1)),
      listen_fd_(std::exchange(o.listen_fd_, -1)),
      wake_fd_(std::exchange(o.wake_fd_, -1)),
      refused_(o.refused_.load()) {}

SocketListener::~SocketListener() {
  // The file goes while the lock is still ours, so it never removes a successor's socket.
  if (listen_fd_ >= 0) ::unlink(path_.c_str());
  close_fd(listen_fd_);
  close_fd(wake_fd_);
  // Closing the descriptor releases the lock. The lock file itself stays: if it were removed, two
  // processes could each hold a lock on a different file of the same name.
  close_fd(lock_fd_);
}

SysResult<SocketListener> SocketListener::listen(const fs::path& path) {
  auto addr = socket_address(path);
  if (!addr.ok()) return addr.error();
  // The lock needs its own file because the socket file is removed and made anew at each start.
  const fs::path lock_path = fs::path(path.native() + ".lock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) return last_error();
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno.
    const int err = errno;
    ::close(lock_fd);
    if (err == EWOULDBLOCK) return errc(std::errc::address_in_use);
    return std::error_code(err, std::generic_category());
  }
  // From here on every exit closes what was opened.
  int listen_fd = -1, wake_fd = -1;
  // Takes the error by value, so it is already read from errno before the closes here can change
  // it.
  auto fail = [&](std::error_code ec) -> SysResult<SocketListener> {
    close_fd(listen_fd);
    close_fd(wake_fd);
    close_fd(lock_fd);
    return ec;
  };
  struct stat st {};
  // lstat looks at the name itself, so a link left here is removed and its target untouched.
  if (::lstat(path.c_str(), &st) == 0) {
    // Whoever left it is gone: we hold the lock a live server keeps.
    if (S_ISDIR(st.st_mode)) return fail(errc(std::errc::is_a_directory));
    if (::unlink(path.c_str()) != 0) return fail(last_error());
  }
  listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) return fail(last_error());
  if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) !=
      0) {
    return fail(last_error());
  }
  // bind has created the file, so failures from here on must also remove it. The mode is narrowed
  // before listen, while connection attempts are still refused.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd, 64) != 0) {
    const auto ec = last_error();
    ::unlink(path.c_str());
    return fail(ec);
  }
  wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const auto ec = last_error();
    ::unlink(path.c_str());
    return fail(ec);
  }
  return SocketListener(path, lock_fd, listen_fd, wake_fd);
}

SysResult<SocketConnection> SocketListener::accept() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // Tested before the listening socket, so a stop wins over waiting clients. The eventfd is not
    // read, so it stays signalled and later calls return operation_canceled too.
    if (fds[1].revents != 0) return errc(std::errc::operation_canceled);
    if (fds[0].revents == 0) continue;
    SocketConnection conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.is_open()) {
      // A client that gave up between poll and accept is no failure of the server.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return last_error();
    }
    auto uid = conn.peer_uid();
    if (!uid.ok() || uid.value() != ::geteuid()) {
      // A refusal ends this call, not the listener: the caller can recognise permission_denied and
      // call accept again.
      ++refused_;
      return errc(std::errc::permission_denied);  // `conn` closes unserved
    }
    return conn;
  }
}

void SocketListener::stop() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  // The result can be ignored: a write that fails because the counter is full means the eventfd is
  // already signalled.
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace vyk::platform
