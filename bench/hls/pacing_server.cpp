// A file server that answers like a distant one: every response waits a fixed delay before its
// head (the round trips of a far server) and then sends its body at a fixed rate. nginx's
// limit_rate cannot do this for the small responses of a stream (it lets the first part of every
// response through at full speed), so the benchmark brings its own.
//
//   vyk_pacing_server ROOT RATE_BYTES_PER_SECOND DELAY_MS
//
// Serves the files under ROOT on 127.0.0.1 (GET and HEAD, one byte range per request, keep-alive),
// prints "port N" on standard output once it listens, and runs until it is killed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "bench/hls/loopback_server.h"

namespace {

using vyk::bench::send_all;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_root;
std::uint64_t g_rate = 0;
std::chrono::milliseconds g_delay{0};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Head {
  std::string method;
  std::string path;
  std::optional<std::string> range;
  bool close = false;
};

// Reads one request head; false when the connection ended.
bool read_head(int fd, std::string& buffer, Head& head) {
  const std::size_t end = vyk::bench::read_request_head(fd, buffer);
  if (end == std::string::npos) return false;
  const std::string text = buffer.substr(0, end);
  buffer.erase(0, end + 4);
  std::size_t line_end = text.find("\r\n");
  const std::string request_line = text.substr(0, line_end);
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return false;
  head = Head{};
  head.method = request_line.substr(0, sp1);
  std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  head.path = target.substr(0, target.find('?'));
  head.close = request_line.substr(sp2 + 1) == "HTTP/1.0";
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = text.find("\r\n", start);
    const std::string line = text.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "range") head.range = value;
    if (name == "connection" && lower(value) == "close") head.close = true;
  }
  return true;
}

// "bytes=a-b" or "bytes=a-" within a file of `size`: [first, last].
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string& value,
                                                                   std::uint64_t size) {
  if (value.rfind("bytes=", 0) != 0 || size == 0) return std::nullopt;
  const std::string range_text = value.substr(6);
  const std::size_t dash = range_text.find('-');
  if (dash == std::string::npos || dash == 0 || range_text.find(',') != std::string::npos) {
    return std::nullopt;
  }
  try {
    const std::uint64_t first = std::stoull(range_text.substr(0, dash));
    std::uint64_t last =
        dash + 1 < range_text.size() ? std::stoull(range_text.substr(dash + 1)) : size - 1;
    if (first >= size || last < first) return std::nullopt;
    return std::make_pair(first, std::min(last, size - 1));
  } catch (...) {
    return std::nullopt;
  }
}

const char* content_type(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
  if (ext == ".ts") return "video/mp2t";
  return "application/octet-stream";
}

// Sends [first, last] of the file, paced from `started`.
bool send_body(int sock, int file, std::uint64_t first, std::uint64_t last) {
  constexpr std::size_t kPiece = 16384;
  char buf[kPiece];
  const auto started = Clock::now();
  std::uint64_t sent = 0;
  const std::uint64_t length = last - first + 1;
  while (sent < length) {
    if (g_rate > 0) {
      std::this_thread::sleep_until(started + std::chrono::microseconds(sent * 1'000'000 / g_rate));
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - sent));
    const ssize_t n = ::pread(file, buf, want, static_cast<off_t>(first + sent));
    if (n <= 0) return false;
    if (!send_all(sock, buf, static_cast<std::size_t>(n))) return false;
    sent += static_cast<std::uint64_t>(n);
  }
  return true;
}

void serve(int sock) {
  std::string buffer;
  Head head;
  while (read_head(sock, buffer, head)) {
    std::this_thread::sleep_for(g_delay);
    const fs::path file = (g_root / head.path.substr(1)).lexically_normal();
    const bool inside = head.path.find("..") == std::string::npos;
    const int fd = inside ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (!send_all(sock, reply.data(), reply.size())) break;
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    std::string status = "200 OK";
    std::string extra;
    if (head.range) {
      if (auto r = parse_range(*head.range, size)) {
        first = r->first;
        last = r->second;
        status = "206 Partial Content";
        extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(size) + "\r\n";
      }
    }
    const std::uint64_t length = size == 0 ? 0 : last - first + 1;
    const std::string reply =
        "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type(file) +
        "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra +
        (head.close ? "Connection: close\r\n" : "") + "\r\n";
    bool ok = send_all(sock, reply.data(), reply.size());
    if (ok && head.method != "HEAD" && length > 0) ok = send_body(sock, fd, first, last);
    ::close(fd);
    if (!ok || head.close) break;
  }
  ::close(sock);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROOT RATE_BYTES_PER_SECOND DELAY_MS\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  g_rate = std::stoull(argv[2]);
  g_delay = std::chrono::milliseconds(std::stoll(argv[3]));
  return vyk::bench::run_loopback_server(128, serve);
}
