#include "app/browser/ipc_server.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/browser/browser_texts.h"
#include "engine/core/engine_error.h"
#include "engine/core/log.h"
#include "engine/core/tasks.h"
#include "engine/core/text.h"
#include "host/ipc/line_reader.h"
#include "host/ipc/protocol.h"

namespace vyk::app::browser {

// The connections being served, so the server can count them and close them when it stops.
struct IpcServer::Connections {
  std::mutex open_mutex;
  std::condition_variable all_closed;
  std::map<std::uint64_t, int> open;  // guarded by open_mutex: id -> socket descriptor
  std::uint64_t next_id = 0;          // guarded by open_mutex
};

IpcServer::IpcServer(platform::SocketListener listener)
    : listener_(std::move(listener)), connections_(std::make_shared<Connections>()) {}

IpcServer::~IpcServer() = default;

Result<std::unique_ptr<IpcServer>, std::string> IpcServer::open_at(
    const std::filesystem::path& path) {
  auto listener = platform::SocketListener::listen(path);
  if (!listener.ok()) return system_error_text(listener.error());
  return std::unique_ptr<IpcServer>(new IpcServer(std::move(listener).value()));
}

Result<std::unique_ptr<IpcServer>, std::string> IpcServer::open() {
  auto path = platform::pipe_socket_path();
  if (!path.ok()) return system_error_text(path.error());
  return open_at(path.value());
}

void IpcServer::stop() {
  listener_.stop();
}

void serve_ipc_connection(platform::SocketConnection& conn, const BrowserContext& ctx) {
  ipc::LineReader reader(conn);
  std::string line;
  while (reader.next(line) == ipc::LineStatus::Line) {
    const std::string text = utf8_lossy(line);
    if (trim_unicode_whitespace(text).empty()) continue;
    std::string reply = ipc::compact(handle_request(ctx, text));
    reply += '\n';
    if (!conn.write_all(reply).ok()) return;
  }
}

void IpcServer::serve(BrowserContext ctx, IpcLimits limits) {
  const auto logger = log::get(log::kBrowser);
  auto shared = connections_;
  while (true) {
    auto accepted = listener_.accept();
    if (!accepted.ok() && accepted.error() == std::errc::permission_denied) {
      logger->warn(kPeersRefusedText);
      continue;
    }
    if (!accepted.ok()) {
      if (accepted.error() != std::errc::operation_canceled) {
        logger->warn(fmt::runtime(kServerStoppedText), system_error_text(accepted.error()));
      }
      break;
    }
    auto conn = std::make_shared<platform::SocketConnection>(std::move(accepted).value());
    std::uint64_t id = 0;
    {
      std::lock_guard lock(shared->open_mutex);
      if (shared->open.size() >= limits.max_connections) {
        logger->warn(fmt::runtime(kTooManyConnectionsText), shared->open.size());
        continue;  // `conn` closes as it goes
      }
      id = shared->next_id++;
      shared->open.emplace(id, conn->fd());
    }
    (void)conn->set_time_limits(limits.idle, limits.idle);
    spawn([shared, conn, id, ctx] {
      serve_ipc_connection(*conn, ctx);
      std::lock_guard lock(shared->open_mutex);
      shared->open.erase(id);
      conn->close();
      shared->all_closed.notify_all();
    });
  }
  // Wake every connection still reading, then wait until their threads let go of them.
  std::unique_lock lock(shared->open_mutex);
  for (const auto& [id, fd] : shared->open) platform::interrupt_socket(fd);
  shared->all_closed.wait(lock, [&] { return shared->open.empty(); });
}

void run_ipc_server(BrowserContext ctx, CancellationToken stop, IpcLimits limits) {
  auto server = IpcServer::open();
  if (!server.ok()) {
    log::get(log::kBrowser)->warn(fmt::runtime(kServerStoppedText), server.error());
    return;
  }
  auto& s = *server.value();
  const auto on_stop = stop.on_cancel([&s] { s.stop(); });
  s.serve(std::move(ctx), limits);
}

}  // namespace vyk::app::browser
