#include "app/browser/ipc_server.h"

#include <algorithm>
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
    Clock::time_point last_active;  // accepted, bytes received, a request or its reply done
    bool handling = false;          // carrying out a request: never dropped to make room
    bool replying = false;          // writing a reply: neither (the write has a time limit)
    bool dropped = false;           // closed to make room; its thread is ending
    bool in_batch = false;          // carrying out a batch, or waiting for its turn: no place
  };

  std::mutex mutex;
  std::condition_variable changed;  // an entry went, a long line was let go, or stopping
  std::map<std::uint64_t, Entry> open;
  std::uint64_t next_id = 0;
  std::optional<std::uint64_t> long_line;  // the connection that may hold a long line
  std::size_t in_batches = 0;              // entries with in_batch set
  bool stopping = false;

  // Connections that hold a place (those dropped are on their way out, those in a batch hold
  // none).
  std::size_t places_taken() const {
    std::size_t n = 0;
    for (const auto& [id, e] : open) n += e.dropped || e.in_batch ? 0 : 1;
    return n;
  }
  bool gone(std::uint64_t id) const { return stopping || open.at(id).dropped; }
  static bool busy(const Entry& e) { return e.handling || e.replying; }
  // The connection idle longest that may be closed to make room, if any.
  Entry* idlest() {
    Entry* found = nullptr;
    for (auto& [id, e] : open) {
      if (e.dropped || busy(e)) continue;
      if (found == nullptr || e.last_active < found->last_active) found = &e;
    }
    return found;
  }
  bool room(std::size_t max_connections) {
    return places_taken() < max_connections || idlest() != nullptr;
  }
};

namespace {

// One connection's say in the server's bookkeeping, called on its own thread.
class ConnectionAdmission : public ipc::Admission {
 public:
  ConnectionAdmission(std::shared_ptr<ServedConnections> shared, std::uint64_t id,
                      std::size_t max_batches)
      : shared_(std::move(shared)), id_(id), max_batches_(max_batches) {}

  void received() override {
    std::lock_guard lock(shared_->mutex);
    shared_->open.at(id_).last_active = Clock::now();
  }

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

  // What the connection does now: carrying out a request, writing its reply, or neither
  // (reading, or waiting for the client).
  void set_busy(bool handling, bool replying) {
    {
      std::lock_guard lock(shared_->mutex);
      auto& e = shared_->open.at(id_);
      e.last_active = Clock::now();
      e.handling = handling;
      e.replying = replying;
    }
    shared_->changed.notify_all();  // it may have made room for a new client
  }

  // Gives up the connection's place while it carries out a batch, once fewer than max_batches
  // do. False: the server stops meanwhile; the connection keeps its place.
  bool enter_batch() {
    {
      std::unique_lock lock(shared_->mutex);
      shared_->changed.wait(
          lock, [&] { return shared_->gone(id_) || shared_->in_batches < max_batches_; });
      if (shared_->gone(id_)) return false;
      shared_->open.at(id_).in_batch = true;
      ++shared_->in_batches;
    }
    shared_->changed.notify_all();  // its place is free for a new client
    return true;
  }

  void leave_batch() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->open.at(id_).in_batch = false;
      --shared_->in_batches;
    }
    shared_->changed.notify_all();  // another batch may go in
  }

  bool gone() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->gone(id_);
  }

 private:
  std::shared_ptr<ServedConnections> shared_;
  std::uint64_t id_;
  std::size_t max_batches_;
};

// Lines in, replies out, until the client closes, a line is too long, a read or a write fails, or
// the server closes the connection.
void serve_connection(platform::SocketConnection& conn, BrowserContext ctx,
                      ConnectionAdmission& admission) {
  ctx.enter_batch = [&admission] { return admission.enter_batch(); };
  ctx.leave_batch = [&admission] { admission.leave_batch(); };
  ipc::LineReader reader(conn, &admission);
  while (true) {
    std::string line;
    if (reader.next(line) != ipc::LineStatus::Line) return;
    // A connection closed by the server ends as it is: what it sent last may be cut short.
    if (admission.gone()) return;
    if (!is_valid_utf8(line)) line = utf8_lossy(line);
    if (trim_unicode_whitespace(line).empty()) continue;
    admission.set_busy(true, false);
    std::string reply = ipc::compact(handle_request(ctx, line));
    reply += '\n';
    line = std::string();
    reader.release_long_line();
    admission.set_busy(false, true);
    if (!conn.write_all(reply).ok()) return;
    admission.set_busy(false, false);
    // The server stops, or closed this connection for a new one: the next line is not read.
    if (admission.gone()) return;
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
  stop_.cancel();
  {
    // Taken so that the accept loop cannot miss the news between its look and its wait.
    std::lock_guard lock(connections_->mutex);
  }
  connections_->changed.notify_all();
  listener_.stop();
}

void IpcServer::serve(BrowserContext ctx, IpcLimits limits) {
  const auto logger = log::get(log::kBrowser);
  auto shared = connections_;
  ctx.stop = stop_;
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
    std::size_t taken = 0;
    bool full = false;
    {
      std::lock_guard lock(shared->mutex);
      full = !shared->room(limits.max_connections);
      taken = shared->places_taken();
    }
    // Every place is busy with a request or its reply: the new client waits for the first to be
    // done, and those that connect meanwhile wait in the socket's backlog.
    if (full) logger->warn(fmt::runtime(kAllPlacesBusyText), taken);
    std::uint64_t id = 0;
    bool made_room = false;
    {
      std::unique_lock lock(shared->mutex);
      shared->changed.wait(
          lock, [&] { return stop_.is_cancelled() || shared->room(limits.max_connections); });
      if (stop_.is_cancelled()) break;  // `conn` closes as it goes
      taken = shared->places_taken();
      if (taken >= limits.max_connections) {
        // The connection idle longest makes room, so idle clients cannot lock the others out.
        ServedConnections::Entry* idlest = shared->idlest();
        idlest->dropped = true;
        platform::interrupt_socket(idlest->fd);
        made_room = true;
      }
      id = shared->next_id++;
      shared->open.emplace(id, ServedConnections::Entry{conn->fd(), Clock::now()});
    }
    if (made_room) {
      shared->changed.notify_all();  // it may be waiting to hold a long line
      logger->warn(fmt::runtime(kIdleConnectionClosedText), taken);
    }
    (void)conn->set_time_limits(limits.idle, limits.idle);
    spawn([shared, conn, id, ctx, max_batches = limits.max_batches] {
      {
        ConnectionAdmission admission(shared, id, max_batches);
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
  // Wake every connection still reading or waiting. A request under way is answered however long
  // the program's own work on it takes on a busy machine: that work ends soon once stopping (a
  // batch adds no further link, and those waiting for their turn refuse theirs), and a client
  // told nothing cannot know what was added. Only the writing of the replies, which a client that
  // does not read can hold, has a time limit. Then wake the rest and wait until every thread has
  // let go of its connection.
  std::unique_lock lock(shared->mutex);
  shared->stopping = true;
  for (const auto& [id, e] : shared->open) {
    if (!ServedConnections::busy(e)) platform::interrupt_socket(e.fd);
  }
  shared->changed.notify_all();
  shared->changed.wait(lock, [&] {
    return std::none_of(shared->open.begin(), shared->open.end(),
                        [](const auto& entry) { return entry.second.handling; });
  });
  shared->changed.wait_until(lock, Clock::now() + kReplyGrace,
                             [&] { return shared->open.empty(); });
  for (const auto& [id, e] : shared->open) platform::interrupt_socket(e.fd);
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
