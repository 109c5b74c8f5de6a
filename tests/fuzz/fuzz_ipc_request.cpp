// The application's socket as a browser's host or a second start writes to it: the bytes of one
// connection, cut into request lines by the server's line reader, each read as a request. The
// lines are the input, cut after each line feed; a request the reader refuses says where; one it
// takes is JSON to the generic reader too; a message written compact reads back the same.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <variant>

#include "host/ipc/line_reader.h"
#include "host/ipc/protocol.h"
#include "platform/pipe_socket.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;

void check_line(std::string_view line) {
  static const std::regex kPositioned(".+ at line [0-9]+ column [0-9]+");
  const auto request = ipc::read_request(line);
  const auto message = ipc::parse_message(line);
  if (!request.ok()) {
    FUZZ_CHECK(std::regex_match(request.error(), kPositioned));
  } else {
    FUZZ_CHECK(message.ok());
    if (const auto* batch = std::get_if<ipc::BatchRequest>(&request.value())) {
      FUZZ_CHECK(batch->items.size() <= ipc::kMaxBatchLinks + 1);
    }
  }
  if (!message.ok()) {
    FUZZ_CHECK(std::regex_match(message.error(), kPositioned));
    return;
  }
  const std::string compact = ipc::compact(message.value());
  const auto again = ipc::parse_message(compact);
  FUZZ_CHECK(again.ok() && again.value() == message.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  platform::SocketConnection server(fds[0]);
  // The client writes from a thread of its own, as a peer would: a long input fills the socket's
  // buffer before the reader takes any of it.
  std::thread client([fd = fds[1], input] {
    platform::SocketConnection conn(fd);
    (void)conn.write_all(input);
  });

  std::string all;
  {
    ipc::LineReader reader(server);
    std::string line;
    while (reader.next(line) == ipc::LineStatus::Line) {
      all += line;
      check_line(line);
      reader.release_long_line();
    }
  }
  client.join();
  // Nothing is lost or made up between the lines (no input here is long enough to be refused).
  FUZZ_CHECK(all == input);
  return 0;
}
