/*
 * Carries one request and its reply over the running application's socket: open_pipe makes the
 * connection, pipe_request takes it over and uses it up, and system failures come back as text.
 */
#include "host/ipc/pipe_client.h"

#include "engine/core/engine_error.h"
#include "engine/core/text.h"
#include "host/ipc/protocol.h"

namespace vyk::ipc {

Result<platform::SocketConnection, std::string> open_pipe(std::chrono::milliseconds limit) {
  auto path = platform::pipe_socket_path();
  if (!path.ok()) return system_error_text(path.error());
  auto conn = platform::connect_socket(path.value(), limit);
  if (!conn.ok()) return system_error_text(conn.error());
  return std::move(conn).value();
}

Result<nlohmann::json, std::string> pipe_request(platform::SocketConnection conn,
                                                 const nlohmann::json& message) {
  std::string out = compact(message);
  out += '\n';
  if (auto w = conn.write_all(out); !w.ok()) return system_error_text(w.error());

  std::string reply;
  char buffer[kReadBuffer];
  while (reply.find('\n') == std::string::npos) {
    auto n = conn.read_some(buffer, sizeof buffer);
    if (!n.ok()) {
      // A server that closed on us has said all it will.
      if (n.error() == std::errc::connection_reset) break;
      return system_error_text(n.error());
    }
    // An end of input without a line feed also ends the reply; the bytes gathered so far are still
    // parsed.
    if (n.value() == 0) break;
    reply.append(buffer, n.value());
  }
  conn.close();
  // Only the first line counts: of {"ok":true}, a line feed and further bytes, the first 12 bytes
  // stay.
  if (const auto lf = reply.find('\n'); lf != std::string::npos) reply.resize(lf + 1);
  if (reply.empty()) return std::string(text::kClosedConnection);
  // Lossy decoding changes a text only where it holds invalid bytes, so a difference refuses the
  // reply before parsing.
  if (utf8_lossy(reply) != reply) return std::string(text::kNotUtf8);
  return parse_message(reply);
}

}  // namespace vyk::ipc
