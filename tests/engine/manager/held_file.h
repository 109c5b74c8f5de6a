#pragma once
// A file on the loopback server whose answers wait (before their head) while it is held, so a
// download stays running until the test lets it go. Released when the holder goes, so no server
// thread stays blocked after a test.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/test_http_server.h"

namespace vyk::test {

class HeldFile {
 public:
  HeldFile(TestHttpServer& server, const std::string& path, std::size_t size,
           std::uint32_t seed = 1) {
    auto file = serve_file({.content = make_content(size, seed)});
    server.route(path, [file, gate = gate_](const Request& r) {
      std::unique_lock lock(gate->mutex);
      gate->cv.wait(lock, [&] { return !gate->held; });
      return file(r);
    });
  }
  ~HeldFile() { release(); }
  HeldFile(HeldFile&&) = default;

  void release() {
    if (!gate_) return;
    std::lock_guard lock(gate_->mutex);
    gate_->held = false;
    gate_->cv.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool held = true;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace vyk::test
