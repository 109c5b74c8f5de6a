#pragma once
// The client's side of the socket: open it, send one request line, read one reply line. The host
// mode and a second start of the program are its two users.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/result.h"
#include "platform/pipe_socket.h"

namespace vyk::ipc {

// Connects to the running application's socket (platform::pipe_socket_path()). `limit` bounds the
// connect and every later read and write, so a server that hangs cannot hang the client. The
// error is the failure's text.
Result<platform::SocketConnection, std::string> open_pipe(std::chrono::milliseconds limit);

// One exchange on `conn`, which it closes whatever the outcome: `message` as one compact line out,
// one line in, parsed as JSON. Errors: the write's failure, "Vyk closed the connection" when no
// byte came back, "stream did not contain valid UTF-8", the JSON reader's message, or a read's
// failure (a time limit included).
Result<nlohmann::json, std::string> pipe_request(platform::SocketConnection conn,
                                                 const nlohmann::json& message);

}  // namespace vyk::ipc
