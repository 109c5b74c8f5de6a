#pragma once
// The application's end of the socket. The server accepts clients of our own user and serves each
// connection on a thread of its own: every non-blank request line gets one reply line from
// handle_request, in order. Bounded, so stuck or hostile clients cannot pile up threads and
// buffers nor lock the others out:
// - at most max_connections hold a place at once; when every place is taken, a new client takes
//   the place of the connection idle longest. Connections carrying out a request or writing its
//   reply keep their places; when all do, the new client waits until one of them is done (as do
//   those that connect after it, in the socket's backlog);
// - a batch (adding up to a thousand links, one batch at a time) gives up its connection's place
//   while it waits for its turn and while it is carried out, so however many batches are under
//   way, a ping, a second start or a single link is answered at once. At most max_batches do so;
//   a further batch waits for them in its place. So at most max_connections + max_batches
//   connections are open;
// - a connection that sends or takes nothing for `idle` is closed;
// - memory: a connection holds at most ipc::kShortLine bytes of a request line on its own, and
//   one connection at a time may gather a longer one (up to 8 MiB); the others wait for it to be
//   handled. Lines are read straight into the request records (ipc::read_request), so all
//   connections together hold a few dozen MiB however much they send, and hand it back after
//   (in a program that returns large blocks to the system, platform/memory.h, as vyk does).
//
// - stopping: connections that wait for a request are closed at once; a request under way is
//   finished, however long that takes (a batch adds no further link, BrowserContext::stop), and
//   its reply has kReplyGrace to be written before the rest are closed.
//
// Only the first instance serves: opening fails while another process holds the socket's lock,
// and the server then ends with the warning "browser integration: IPC server stopped: {}". It is
// not restarted.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "app/browser/request_handler.h"
#include "engine/core/cancellation.h"
#include "engine/core/result.h"
#include "platform/pipe_socket.h"

namespace vyk::app::browser {

// The served connections' shared bookkeeping (ipc_server.cpp).
struct ServedConnections;

struct IpcLimits {
  std::size_t max_connections = 32;
  std::size_t max_batches = 32;
  std::chrono::milliseconds idle{60000};
};

// How long a stopping server waits for the replies to the requests it finished to be written.
inline constexpr std::chrono::seconds kReplyGrace{1};

class IpcServer {
 public:
  // Listens at the user's socket path, or at `path`. The error is the failure's text.
  static Result<std::unique_ptr<IpcServer>, std::string> open();
  static Result<std::unique_ptr<IpcServer>, std::string> open_at(const std::filesystem::path& path);

  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Serves until stop() (no log) or a failure of the listener (logged). Open connections are
  // closed and their threads awaited before it returns. `ctx.stop` is replaced by the server's
  // own, which stop() cancels.
  void serve(BrowserContext ctx, IpcLimits limits = {});
  // Ends serve(). Safe from any thread.
  void stop();

 private:
  explicit IpcServer(platform::SocketListener listener);

  platform::SocketListener listener_;
  std::shared_ptr<ServedConnections> connections_;
  CancellationToken stop_;
};

// The server task of the running instance: opens the user's socket and serves until `stop` is
// cancelled. Logs "browser integration: IPC server stopped: {}" when it cannot serve.
void run_ipc_server(BrowserContext ctx, CancellationToken stop, IpcLimits limits = {});

}  // namespace vyk::app::browser
