/*
 * Keeps copies of log records in memory, so that a test can search them or wait for one to arrive.
 * A sink registered with the logger appends what it is handed to a shared state and wakes the
 * waiters; the queries read that state under its mutex. The sink stays registered from
 * construction to destruction. Searches work on a copy of the list, while a wait checks the live
 * one.
 */
#include "tests/support/log_capture.h"

#include <algorithm>

#include <spdlog/sinks/base_sink.h>

#include "engine/core/log.h"

namespace vyk::test {

struct LogCapture::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<LogRecord> records;  // guarded by mutex
};

namespace {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<LogCapture::State> state) : state_(std::move(state)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The name and payload are views without a terminating null, so they are copied by length,
    // before the lock is taken.
    LogRecord record{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                     std::string(msg.payload.data(), msg.payload.size())};
    {
      std::lock_guard lock(state_->mutex);
      state_->records.push_back(std::move(record));
    }
    state_->changed.notify_all();
  }
  void flush_() override {}

 private:
  // Shared with the LogCapture, so the state lives as long as the sink does, whoever still holds
  // the sink.
  std::shared_ptr<LogCapture::State> state_;
};

}  // namespace

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  sink_ = std::make_shared<CaptureSink>(state_);
  log::add_sink(sink_);
}

LogCapture::~LogCapture() {
  log::remove_sink(sink_);
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& r : records()) out.push_back(r.message);
  return out;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& r : records())
    if (r.target == target) out.push_back(r.message);
  return out;
}

bool LogCapture::contains(std::string_view target, std::string_view message) const {
  const auto all = messages(target);
  return std::find(all.begin(), all.end(), message) != all.end();
}

bool LogCapture::wait_for(std::string_view target, std::string_view message,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The condition is checked before the first wait, so a record that came earlier returns true at
  // once.
  return state_->changed.wait_for(lock, timeout, [&] {
    return std::any_of(state_->records.begin(), state_->records.end(), [&](const LogRecord& r) {
      return r.target == target && r.message == message;
    });
  });
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
}

}  // namespace vyk::test
