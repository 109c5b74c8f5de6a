#pragma once
// A gate a test holds a thread at: the thread that reaches it (`pass`) waits until the test opens
// it (`release`), and the test can wait until a thread has reached it. Once open it stays open,
// so a test that opens it at its end lets every late thread through. It must outlive the threads
// that may reach it: declared before the server whose routes pass it, or shared with them.
//
//   test::Gate gate;
//   test::TestHttpServer server;
//   server.route("/slow", [&](const Request&) { gate.pass(); return Reply::text(200, "x"); });
//   ... gate.wait_until_reached(); (the request is under way) ... gate.release();

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vyk::test {

class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void wait_until_reached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reached_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards reached_ and open_
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// Opens a gate when it goes out of scope: a test that ends early (a failed assertion) leaves no
// server thread held at it.
class OpenAtEnd {
 public:
  explicit OpenAtEnd(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~OpenAtEnd() { gate_->release(); }
  OpenAtEnd(const OpenAtEnd&) = delete;
  OpenAtEnd& operator=(const OpenAtEnd&) = delete;

 private:
  std::shared_ptr<Gate> gate_;
};

}  // namespace vyk::test
