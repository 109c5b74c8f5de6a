// A peer of the pipe socket for tests that need a process of another user (run through setpriv):
//   serve PATH    listens at PATH (the socket opened to everyone), prints "ready", and ends once
//                 it has answered one client with "hello" or refused one (within 10 s)
//   connect PATH  connects without checking the server, prints what it reads until the end of
//                 input, or "closed" when nothing came
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/pipe_socket.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1], path = argv[2];
  if (mode == "serve") {
    auto listener = vyk::platform::SocketListener::listen(path);
    if (!listener.ok()) {
      std::printf("error %s\n", listener.error().message().c_str());
      return 1;
    }
    ::chmod(path.c_str(), 0666);
    std::printf("ready\n");
    std::fflush(stdout);
    auto& l = listener.value();
    std::atomic<bool> answered{false};
    std::thread server([&] {
      auto conn = l.accept();
      if (conn.ok()) (void)conn.value().write_all("hello\n");
      answered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answered && l.refused_peers() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    l.stop();
    server.join();
    return 0;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::printf("error %s\n", std::strerror(errno));
    return 1;
  }
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  std::printf("%s\n", got.empty() ? "closed" : got.c_str());
  return 0;
}
