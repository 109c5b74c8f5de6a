#pragma once
// The server's side of the line framing: request lines of one connection, each at most
// kMaxRequestLine bytes with its line feed, read through a kReadBuffer-sized buffer.

#include <string>

#include "platform/pipe_socket.h"

namespace vyk::ipc {

enum class LineStatus {
  Line,     // a line: its bytes up to and including the line feed, or the last bytes before the end
  End,      // the end of input with nothing pending, or a failed read: the connection ends
  TooLong,  // kMaxRequestLine bytes without a line feed: the connection ends unanswered
};

class LineReader {
 public:
  explicit LineReader(platform::SocketConnection& conn) : conn_(conn) {}

  // The next line into `line` (bytes as received, not decoded).
  LineStatus next(std::string& line);

 private:
  platform::SocketConnection& conn_;
  std::string pending_;      // received, not yet handed out
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
};

}  // namespace vyk::ipc
