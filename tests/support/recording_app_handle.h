#pragma once
// An application handle that records what it was asked, for tests of the parts that talk to
// the windows (pipe server, tray, theme installer, speed test, engine events) without a display.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/app_handle.h"

namespace vyk::test {

class RecordingAppHandle : public vyk::app::AppHandle {
 public:
  struct Emitted {
    std::string event;
    nlohmann::json payload;
    std::string text;  // the payload as the pages receive it
  };

  using vyk::app::AppHandle::emit;
  void emit(std::string event, vyk::app::JsonText payload) override {
    record([&] {
      emitted_.push_back({std::move(event), payload.parse(), std::move(payload.text)});
    });
  }
  void show_main_window() override {
    record([&] { ++shows_; });
  }
  void show_window(std::string label) override {
    record([&] { shown_windows_.push_back(std::move(label)); });
  }
  void exit(int status) override {
    record([&] { exits_.push_back(status); });
  }
  void quit() override {
    record([&] {
      quitting_ = true;
      exits_.push_back(0);
    });
  }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // The payloads of one event, in the order they were sent.
  std::vector<nlohmann::json> payloads(const std::string& event) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& e : emitted_)
      if (e.event == event) out.push_back(e.payload);
    return out;
  }
  int shows() const {
    std::lock_guard lock(mutex_);
    return shows_;
  }
  // The windows other than the main one brought forward, in order.
  std::vector<std::string> shown_windows() const {
    std::lock_guard lock(mutex_);
    return shown_windows_;
  }
  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  bool quitting() const {
    std::lock_guard lock(mutex_);
    return quitting_;
  }

  // Waits until `done` holds for what was recorded, or `timeout` passes; returns whether it held.
  bool wait_until(const std::function<bool(const RecordingAppHandle&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      lock.unlock();
      if (done(*this)) return true;
      lock.lock();
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        lock.unlock();
        return done(*this);
      }
    }
  }

 private:
  template <typename F>
  void record(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Emitted> emitted_;
  int shows_ = 0;
  std::vector<std::string> shown_windows_;
  std::vector<int> exits_;
  bool quitting_ = false;
};

}  // namespace vyk::test
