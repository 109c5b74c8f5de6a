// A stream server that never ends a piece: its media playlist lists PIECES pieces, and every piece
// is answered with 200, no length and a body that goes on for as long as the client reads, as fast
// as the socket takes it. With --aes the playlist names an AES-128 key (served as 16 bytes), so the
// pieces go through decryption too.
//
//   vyk_endless_server PIECES [--aes]
//
// Serves "/index.m3u8", "/key.bin" and "/NNNNNN.ts" on 127.0.0.1, prints "port N" on standard
// output once it listens, and runs until it is killed.

#include <cstdio>
#include <string>
#include <vector>

#include "bench/hls/loopback_server.h"

namespace {

using vyk::bench::send_all;

int g_pieces = 16;
bool g_aes = false;

std::string playlist() {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
  if (g_aes) text += "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
  char name[32];
  for (int i = 0; i < g_pieces; ++i) {
    std::snprintf(name, sizeof name, "%06d.ts", i);
    text += "#EXTINF:2.0,\n";
    text += name;
    text += "\n";
  }
  return text + "#EXT-X-ENDLIST\n";
}

void answer(int sock, const std::string& status, const std::string& type, const std::string& body) {
  const std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (send_all(sock, head.data(), head.size())) send_all(sock, body.data(), body.size());
}

void serve(int sock) {
  std::string buffer;
  for (;;) {
    const std::size_t end = vyk::bench::read_request_head(sock, buffer);
    if (end == std::string::npos) break;
    const std::string line = buffer.substr(0, buffer.find("\r\n"));
    buffer.erase(0, end + 4);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    const std::string path = sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (path == "/index.m3u8") {
      answer(sock, "200 OK", "application/vnd.apple.mpegurl", playlist());
    } else if (path == "/key.bin") {
      answer(sock, "200 OK", "application/octet-stream", "0123456789abcdef");
    } else if (path.size() > 3 && path.ends_with(".ts")) {
      // No length: the body would end with the connection, which this server never closes.
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n";
      if (!send_all(sock, head.data(), head.size())) break;
      std::vector<char> block(1 << 20);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
      while (send_all(sock, block.data(), block.size())) {
      }
      break;
    } else {
      answer(sock, "404 Not Found", "text/plain", "");
    }
  }
  ::close(sock);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--aes")) {
    std::fprintf(stderr, "usage: %s PIECES [--aes]\n", argv[0]);
    return 2;
  }
  g_pieces = std::stoi(argv[1]);
  g_aes = argc == 3;
  return vyk::bench::run_loopback_server(256, serve);
}
