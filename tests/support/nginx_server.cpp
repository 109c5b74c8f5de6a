/*
 * Runs an nginx process for a test and looks up the program and the port it needs. Starting writes
 * a configuration into the object's own temporary folder, forks, and polls the port until a
 * connection succeeds; if the process ends first, it tries again with a new port. The object owns
 * the child's pid, and its destructor ends and reaps that child.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

namespace vyk::test {
namespace {

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::filesystem::path> find_nginx() {
  std::vector<std::filesystem::path> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Without a colon, substr takes the whole rest, so the last entry is kept before the loop
      // ends: "/a:/b" gives /a/nginx, then /b/nginx.
      candidates.emplace_back(std::filesystem::path(rest.substr(0, colon)) / "nginx");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // These come after the PATH entries, so an nginx found on PATH wins.
  candidates.emplace_back("/usr/sbin/nginx");
  candidates.emplace_back("/usr/local/sbin/nginx");
  for (const auto& c : candidates)
    if (::access(c.c_str(), X_OK) == 0) return c;
  return std::nullopt;
}

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::unique_ptr<NginxServer> NginxServer::start(const Options& options) {
  const auto nginx = find_nginx();
  if (!nginx) return nullptr;
  // A port taken between the look and nginx's bind makes nginx fail; try a few ports.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::unique_ptr<NginxServer> server(new NginxServer());
    const auto& dir = server->dir_.path();
    server->port_ = free_loopback_port();
    // With no daemon and no master process, nginx stays the very process that was forked, so pid_
    // is the one to signal and wait for. Doubled braces come out of fmt as single ones.
    const std::string conf = fmt::format(
        R"(daemon off;
master_process off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {dir}/client_body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    {locations}
  }}
}}
)",
        fmt::arg("dir", dir.string()), fmt::arg("port", server->port_),
        fmt::arg("root", options.root.string()), fmt::arg("locations", options.locations));
    write_file(dir / "nginx.conf", conf);
    const pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      const std::string prefix = dir.string() + "/", conf_path = (dir / "nginx.conf").string(),
                        err_path = (dir / "error.log").string();
      ::execl(nginx->c_str(), "nginx", "-p", prefix.c_str(), "-c", conf_path.c_str(), "-e",
              err_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Set before the polling, so that when the deadline passes, destroying the server at the end
    // of this attempt also stops its child.
    server->pid_ = pid;
    // The limit holds per attempt, not for all five together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepts_connections(server->port_)) return server;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // The child is already reaped and its pid may be used again; -1 keeps the destructor from
        // signalling another process.
        server->pid_ = -1;
        break;  // nginx ended: most likely the port was taken; try another
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return nullptr;
}

NginxServer::~NginxServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waits again when a signal interrupts the call. The folder dir_ is destroyed only after this
    // body, when nginx no longer uses it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string NginxServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::string NginxServer::error_log() const {
  // A log that cannot be read gives an empty string.
  return read_file(dir_.path() / "error.log").value_or("");
}

}  // namespace vyk::test
