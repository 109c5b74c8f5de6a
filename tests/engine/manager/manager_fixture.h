#pragma once
// A Manager on a temporary data folder, with every event it reports recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/manager/manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace vyk {

using namespace std::chrono_literals;
using test::TempDir;

// Every event, in the order reported. The callback keeps the log's data alive, so a task that
// reports late never writes into a finished test.
class EventLog {
 public:
  EventCallback callback() {
    return make_event_callback([d = d_](EngineEvent e) {
      std::lock_guard lock(d->mutex);
      d->types.emplace_back(event_type(e));
      d->payloads.push_back(event_payload(e));
      d->events.push_back(std::move(e));
      d->times.push_back(std::chrono::steady_clock::now());
      d->cv.notify_all();
    });
  }

  // Waits until `pred` holds over the events so far; false when `timeout` passed first.
  bool wait(const std::function<bool(const std::vector<EngineEvent>&)>& pred,
            std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(d_->mutex);
    return d_->cv.wait_for(lock, timeout, [&] { return pred(d_->events); });
  }
  // Waits for the `n`th event of `type` (1 = the first).
  bool wait_count(std::string_view type, std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(d_->mutex);
    return d_->cv.wait_for(lock, timeout, [&] { return count_locked(type) >= n; });
  }
  std::size_t count(std::string_view type) {
    std::lock_guard lock(d_->mutex);
    return count_locked(type);
  }
  std::vector<std::string> types() {
    std::lock_guard lock(d_->mutex);
    return d_->types;
  }
  std::vector<std::string> payloads() {
    std::lock_guard lock(d_->mutex);
    return d_->payloads;
  }
  std::vector<EngineEvent> events() {
    std::lock_guard lock(d_->mutex);
    return d_->events;
  }
  // When each event arrived, in the order of `events()`.
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lock(d_->mutex);
    return d_->times;
  }
  void clear() {
    std::lock_guard lock(d_->mutex);
    d_->types.clear();
    d_->payloads.clear();
    d_->events.clear();
    d_->times.clear();
  }

 private:
  struct Data {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> types;
    std::vector<std::string> payloads;
    std::vector<EngineEvent> events;
    std::vector<std::chrono::steady_clock::time_point> times;
  };
  std::size_t count_locked(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& t : d_->types) n += t == type ? 1 : 0;
    return n;
  }
  std::shared_ptr<Data> d_ = std::make_shared<Data>();
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Polls `pred` until it holds or `timeout` passes (for state without an event of its own).
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ManagerTest : public ::testing::Test {
 protected:
  ~ManagerTest() override { stop(); }

  std::filesystem::path data() const { return data_.path() / "data"; }
  std::filesystem::path downloads() const { return downloads_.path(); }

  // settings.json with `json_members` (the inside of the object) plus a download folder of ours.
  void write_settings(std::string_view json_members) {
    std::string body = "{\"download_dir\": \"" + downloads().string() + "\"";
    if (!json_members.empty()) body += ", " + std::string(json_members);
    body += "}";
    write_file(data() / "settings.json", body);
  }
  void write_downloads(std::string_view json) { write_file(data() / "downloads.json", json); }

  std::shared_ptr<Manager> start(ManagerOptions options = {}) {
    if (!std::filesystem::exists(data() / "settings.json")) write_settings("");
    auto m = Manager::start(data(), events.callback(), std::move(options));
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().to_string());
    if (!m.ok()) return nullptr;
    manager = m.value();
    // A settings.json the test wrote but the Manager could not read would send downloads into
    // the user's real download folder.
    EXPECT_EQ(manager->settings().download_dir, downloads().string());
    return manager;
  }
  void stop() {
    if (manager) manager->shutdown();
    manager.reset();
  }
  // Stops and starts again on the same folder, with a fresh event log.
  std::shared_ptr<Manager> restart(ManagerOptions options = {}) {
    stop();
    events.clear();
    return start(std::move(options));
  }

  DownloadSnapshot get(std::uint64_t id) {
    auto s = manager->get(id);
    EXPECT_TRUE(s.ok());
    return s.ok() ? s.value() : DownloadSnapshot{};
  }
  DownloadStatus status(std::uint64_t id) { return get(id).record.status; }

  EventLog events;
  std::shared_ptr<Manager> manager;

 private:
  TempDir data_;
  TempDir downloads_;
};

// A Manager for small runs against a loopback server of the test's own: one connection a download,
// no retries, no resume, no category folders, and a connection that waits `read_timeout` for data.
class LoopbackManagerTest : public ManagerTest {
 protected:
  explicit LoopbackManagerTest(std::chrono::seconds read_timeout) : read_timeout_(read_timeout) {}

  // Starts with the settings above; `extra` (JSON members) adds to or overrides them.
  void start_with(std::string_view extra = "", ManagerOptions options = {}) {
    auto s = nlohmann::json::parse(R"({"resume_on_start": false, "organize_by_category": false,)"
                                   R"( "max_connections": 1, "max_retries": 0})");
    s["read_timeout_secs"] = read_timeout_.count();
    if (!extra.empty()) s.update(nlohmann::json::parse("{" + std::string(extra) + "}"));
    const std::string members = s.dump();
    write_settings(std::string_view(members).substr(1, members.size() - 2));
    start(std::move(options));
  }
  // Adds the server's `path`, started now or not, into `queue` when given; 0 when refused.
  std::uint64_t add(const std::string& path, bool start_now,
                    std::optional<std::uint64_t> queue = std::nullopt) {
    auto a = manager->add({.url = server.url(path), .queue_id = queue, .start = start_now});
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().to_string());
    return a.ok() ? a.value().record.id : 0;
  }

  test::TestHttpServer server;

 private:
  std::chrono::seconds read_timeout_;
};

}  // namespace vyk
