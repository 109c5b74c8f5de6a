// A server of the largest playlists a stream download takes in (16 MiB), for the memory and the
// time a download needs before its first request:
//
//   vyk_big_playlist_server
//
// Serves on 127.0.0.1 (prints "port N" once it listens, runs until killed):
//   /long-key.m3u8  one #EXT-X-KEY whose address is 1 MiB long, then 4,000 pieces (1.1 MB)
//   /pieces.m3u8    as many pieces as 16 MiB holds, one letter each (8 million)
//   /million.m3u8   the most pieces a download takes (1,000,000), addresses of 10 letters
//   /keys.m3u8      16 MiB of pieces that each have a key of their own
//   /master.m3u8    16 MiB of qualities, each in an audio group of its own
// Every other address is answered 404 at once, so a download ends at its first request for a
// key or a piece: its wall time is the time it took to get there.

#include <cstdio>
#include <string>

#include "bench/hls/loopback_server.h"

namespace {

using vyk::bench::send_all;

constexpr std::size_t kLimit = 16 * 1024 * 1024;

std::string long_key() {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k";
  text.append(1 << 20, 'k');
  text += "\"\n";
  for (int i = 0; i < 4000; ++i) text += "#EXTINF:2,\n" + std::to_string(i) + ".ts\n";
  return text + "#EXT-X-ENDLIST\n";
}

std::string many_pieces() {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  const std::string end = "#EXT-X-ENDLIST\n";
  while (text.size() + 2 + end.size() <= kLimit) text += "a\n";
  return text + end;
}

std::string million() {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  char line[48];
  for (int i = 0; i < 1'000'000; ++i) {
    std::snprintf(line, sizeof line, "%07d.ts\n", i);
    text += line;
  }
  return text + "#EXT-X-ENDLIST\n";
}

std::string many_keys() {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  const std::string end = "#EXT-X-ENDLIST\n";
  for (std::size_t i = 0;; ++i) {
    const std::string entry =
        "#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::to_string(i) + "\"\n" + "a\n";
    if (text.size() + entry.size() + end.size() > kLimit) break;
    text += entry;
  }
  return text + end;
}

std::string many_qualities() {
  std::string text = "#EXTM3U\n";
  for (std::size_t i = 0;; ++i) {
    const std::string n = std::to_string(i);
    const std::string entry = "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"" + n + "\",URI=\"a\"\n" +
                              "#EXT-X-STREAM-INF:BANDWIDTH=" + n + ",AUDIO=\"" + n + "\"\n" + n +
                              "\n";
    if (text.size() + entry.size() > kLimit) break;
    text += entry;
  }
  return text;
}

const std::string& body_for(const std::string& path) {
  static const std::string key = long_key(), pieces = many_pieces(), keys = many_keys(),
                           master = many_qualities(), most = million(), none;
  if (path == "/long-key.m3u8") return key;
  if (path == "/pieces.m3u8") return pieces;
  if (path == "/keys.m3u8") return keys;
  if (path == "/million.m3u8") return most;
  if (path == "/master.m3u8") return master;
  return none;
}

// Reads a request head of up to 4 MiB (a key's address is 1 MiB here).
std::size_t read_head(int sock, std::string& buffer) {
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    char chunk[65536];
    const ssize_t n = ::recv(sock, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || buffer.size() > (4u << 20)) return std::string::npos;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return end;
}

void serve(int sock) {
  std::string buffer;
  for (;;) {
    const std::size_t end = read_head(sock, buffer);
    if (end == std::string::npos) break;
    const std::string line = buffer.substr(0, buffer.find("\r\n"));
    buffer.erase(0, end + 4);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    const std::string path = sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string& body = body_for(path);
    const std::string head =
        (body.empty() ? std::string("HTTP/1.1 404 Not Found\r\n")
                      : "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n") +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!send_all(sock, head.data(), head.size()) || !send_all(sock, body.data(), body.size()))
      break;
  }
  ::close(sock);
}

}  // namespace

int main() {
  (void)body_for("");
  return vyk::bench::run_loopback_server(256, serve);
}
