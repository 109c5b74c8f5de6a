#pragma once
// Captures log records for tests. While a `LogCapture` lives, every record of every target is kept
// (target, level, message payload without the time stamp).
//
//   vyk::test::LogCapture logs;
//   ... run ...
//   EXPECT_TRUE(logs.wait_for("vyk_engine::job", "server throttled; connections reduced to 5",
//   2s)); auto lines = logs.messages("vyk_engine::job");

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace vyk::test {

struct LogRecord {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Every message, in order.
  std::vector<std::string> messages() const;
  // The messages of one target, in order.
  std::vector<std::string> messages(std::string_view target) const;
  bool contains(std::string_view target, std::string_view message) const;
  // Waits until a record of `target` with exactly `message` arrived.
  bool wait_for(std::string_view target, std::string_view message,
                std::chrono::milliseconds timeout) const;
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
  spdlog::sink_ptr sink_;
};

}  // namespace vyk::test
