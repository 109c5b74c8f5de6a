#pragma once
// The server's side of the line framing: request lines of one connection, each at most
// kMaxRequestLine bytes with its line feed, read through a kReadBuffer-sized buffer.
//
// Memory: a line may hold 8 MiB, and a server has many connections. A reader keeps at most
// kShortLine bytes of a line on its own; to gather more it must be let in by its Admission,
// which a server shares among its connections so that only a few long lines are held at once
// (the others wait, and their clients with them, until the long line before them was handled).

#include <cstddef>
#include <string>

#include "platform/pipe_socket.h"

namespace vyk::ipc {

// What a connection's reader may hold without asking: every request a browser sends in the
// ordinary course (a link with its cookies, a small batch) fits.
inline constexpr std::size_t kShortLine = 64 * 1024;

enum class LineStatus {
  Line,     // a line: its bytes up to and including the line feed, or the last bytes before the end
  End,      // the end of input with nothing pending, or a failed read: the connection ends
  TooLong,  // kMaxRequestLine bytes without a line feed: the connection ends unanswered
};

// A server's say over its connections' readers. Called on the reading connection's thread.
class Admission {
 public:
  virtual ~Admission() = default;
  // Bytes came in.
  virtual void received() {}
  // Waits until this connection may hold a line longer than kShortLine. False: it may not (the
  // server stops or dropped the connection), and the connection ends.
  virtual bool admit_long_line() = 0;
  // The long line admitted before has been handled.
  virtual void long_line_done() = 0;
};

class LineReader {
 public:
  // Without an admission a reader holds lines of any length up to the limit.
  explicit LineReader(platform::SocketConnection& conn, Admission* admission = nullptr)
      : conn_(conn), admission_(admission) {}
  ~LineReader() { release_long_line(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line into `line` (bytes as received, not decoded). A long line stays admitted until
  // release_long_line() or the next call.
  LineStatus next(std::string& line);
  // Lets another connection gather a long line: call once the line handed out was handled.
  void release_long_line();

 private:
  platform::SocketConnection& conn_;
  Admission* admission_;
  bool long_line_ = false;   // admitted to hold more than kShortLine
  std::string pending_;      // received, not yet handed out
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
};

}  // namespace vyk::ipc
