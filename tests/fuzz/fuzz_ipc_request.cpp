// The application's socket as a browser's host or a second start writes to it: the bytes of one
// connection (up to 64 KiB), cut into request lines by the server's line reader, each read as a
// request. The
// lines are the input, cut after each line feed; a request the reader refuses says where; one it
// takes is JSON to the generic reader too; a message written compact reads back the same.

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "host/ipc/line_reader.h"
#include "host/ipc/protocol.h"
#include "platform/pipe_socket.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "{message} at line {n} column {m}", as the clients know a reader's refusal.
bool says_where(std::string_view error) {
  const auto at = error.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view place = error.substr(at + 9);
  const auto column = place.find(" column ");
  return column != std::string_view::npos && all_digits(place.substr(0, column)) &&
         all_digits(place.substr(column + 8));
}

void check_line(std::string_view line) {
  const auto request = ipc::read_request(line);
  const auto message = ipc::parse_message(line);
  if (!request.ok()) {
    FUZZ_CHECK(says_where(request.error()));
  } else {
    FUZZ_CHECK(message.ok());
    if (const auto* batch = std::get_if<ipc::BatchRequest>(&request.value())) {
      FUZZ_CHECK(batch->items.size() <= ipc::kMaxBatchLinks + 1);
    }
  }
  if (!message.ok()) {
    FUZZ_CHECK(says_where(message.error()));
    return;
  }
  const std::string compact = ipc::compact(message.value());
  const auto again = ipc::parse_message(compact);
  FUZZ_CHECK(again.ok() && again.value() == message.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The client's bytes wait in the socket before the server reads: a socket's buffer holds this
  // much at once, and a thread per input to write more would cost more than the reading.
  const std::string_view input = fuzz::as_text(data, std::min<std::size_t>(size, 64 * 1024));
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  platform::SocketConnection server(fds[0]);
  {
    platform::SocketConnection client(fds[1]);
    if (!client.write_all(input).ok()) std::abort();
  }

  std::string all;
  ipc::LineReader reader(server);
  std::string line;
  while (reader.next(line) == ipc::LineStatus::Line) {
    all += line;
    check_line(line);
    reader.release_long_line();
  }
  // Nothing is lost or made up between the lines (no input here is long enough to be refused).
  FUZZ_CHECK(all == input);
  return 0;
}
