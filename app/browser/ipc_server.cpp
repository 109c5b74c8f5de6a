#include "app/browser/ipc_server.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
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

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// The connections being served: to count them, to choose the one idle longest when every place
// is taken, to let one of them at a time hold a long line, and to close them all when the server
// stops. `mutex` guards every field and is held only to look at or change them, never across a
// read, a write or a request.
struct ServedConnections {
  struct Entry {
    int fd = -1;
    Clock::time_point last_active;  // accepted, bytes received, or a request carried out
    bool handling = false;          // carrying out a request: never dropped to make room
    bool dropped = false;           // closed to make room; its thread is ending
  };

  std::mutex mutex;
  std::condition_variable changed;  // an entry went, a long line was let go, or stopping
  std::map<std::uint64_t, Entry> open;
  std::uint64_t next_id = 0;
  std::optional<std::uint64_t> long_line;  // the connection that may hold a long line
  bool stopping = false;

  // Connections that hold a place (those dropped are on their way out).
  std::size_t places_taken() const {
    std::size_t n = 0;
    for (const auto& [id, e] : open) n += e.dropped ? 0 : 1;
    return n;
  }
  bool gone(std::uint64_t id) const { return stopping || open.at(id).dropped; }
};

namespace {

// One connection's say in the server's bookkeeping, called on its own thread.
class ConnectionAdmission : public ipc::Admission {
 public:
  ConnectionAdmission(std::shared_ptr<ServedConnections> shared, std::uint64_t id)
      : shared_(std::move(shared)), id_(id) {}

  void received() override { set_active(); }

  bool admit_long_line() override {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock,
                          [&] { return shared_->gone(id_) || !shared_->long_line.has_value(); });
    if (shared_->gone(id_)) return false;
    shared_->long_line = id_;
    return true;
  }

  void long_line_done() override {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->long_line == id_) shared_->long_line.reset();
    }
    shared_->changed.notify_all();
  }

  void set_active(std::optional<bool> handling = std::nullopt) {
    std::lock_guard lock(shared_->mutex);
    auto& e = shared_->open.at(id_);
    e.last_active = Clock::now();
    if (handling) e.handling = *handling;
  }

  bool gone() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->gone(id_);
  }

 private:
  std::shared_ptr<ServedConnections> shared_;
  std::uint64_t id_;
};

// Lines in, replies out, until the client closes, a line is too long, a read or a write fails, or
// the server closes the connection.
void serve_connection(platform::SocketConnection& conn, const BrowserContext& ctx,
                      ConnectionAdmission& admission) {
  ipc::LineReader reader(conn, &admission);
  while (true) {
    std::string line;
    if (reader.next(line) != ipc::LineStatus::Line) return;
    // A connection closed by the server ends as it is: what it sent last may be cut short.
    if (admission.gone()) return;
    if (!is_valid_utf8(line)) line = utf8_lossy(line);
    if (trim_unicode_whitespace(line).empty()) continue;
    admission.set_active(true);
    std::string reply = ipc::compact(handle_request(ctx, line));
    reply += '\n';
    line = std::string();
    reader.release_long_line();
    // Idle from here: a client that does not take its reply holds its place for nothing.
    admission.set_active(false);
    if (!conn.write_all(reply).ok()) return;
  }
}

}  // namespace

IpcServer::IpcServer(platform::SocketListener listener)
    : listener_(std::move(listener)), connections_(std::make_shared<ServedConnections>()) {}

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
    std::size_t taken = 0;
    bool made_room = false;
    {
      std::lock_guard lock(shared->mutex);
      taken = shared->places_taken();
      if (taken >= limits.max_connections) {
        // Every place is taken: the connection idle longest makes room, so idle clients cannot
        // lock the others out. One carrying out a request keeps its place.
        ServedConnections::Entry* idlest = nullptr;
        for (auto& [other, e] : shared->open) {
          if (e.dropped || e.handling) continue;
          if (idlest == nullptr || e.last_active < idlest->last_active) idlest = &e;
        }
        if (idlest != nullptr) {
          idlest->dropped = true;
          platform::interrupt_socket(idlest->fd);
          made_room = true;
        }
      }
      if (taken < limits.max_connections || made_room) {
        id = shared->next_id++;
        shared->open.emplace(id, ServedConnections::Entry{conn->fd(), Clock::now()});
      }
    }
    if (made_room) {
      shared->changed.notify_all();  // it may be waiting to hold a long line
      logger->warn(fmt::runtime(kIdleConnectionClosedText), taken);
    } else if (taken >= limits.max_connections) {
      logger->warn(fmt::runtime(kTooManyConnectionsText), taken);
      continue;  // `conn` closes as it goes
    }
    (void)conn->set_time_limits(limits.idle, limits.idle);
    spawn([shared, conn, id, ctx] {
      {
        ConnectionAdmission admission(shared, id);
        serve_connection(*conn, ctx, admission);
      }
      {
        std::lock_guard lock(shared->mutex);
        shared->open.erase(id);
        conn->close();
      }
      shared->changed.notify_all();
    });
  }
  // Wake every connection still reading or waiting, then wait until their threads let go of them.
  std::unique_lock lock(shared->mutex);
  shared->stopping = true;
  for (const auto& [id, e] : shared->open) platform::interrupt_socket(e.fd);
  shared->changed.notify_all();
  shared->changed.wait(lock, [&] { return shared->open.empty(); });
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
