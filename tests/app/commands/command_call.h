#pragma once
// Calls a command of a table as the shell does and waits for its one answer, wherever it comes
// from.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"

namespace vyk::test {

struct Answer {
  bool handled = false;
  std::optional<app::CommandResult> result;
  // The thread that answered, and how many answers came.
  std::thread::id thread;
  int count = 0;

  bool ok() const { return result && result->ok(); }
  // The result, or a JSON string "error: ..." that makes a failed expectation readable.
  nlohmann::json value() const {
    if (!result) return "no answer";
    return result->ok() ? result->value().parse() : nlohmann::json("error: " + result->error());
  }
  std::string error() const { return result && !result->ok() ? result->error() : ""; }
};

// Sends `name` with `args` from `window` and waits (up to 30 s) for the answer of a handled
// request.
inline Answer call(app::CommandTable& table, std::string name,
                   nlohmann::json args = nlohmann::json::object(), std::string window = "main") {
  struct Box {
    std::mutex mutex;
    std::condition_variable cv;
    Answer answer;
  };
  auto box = std::make_shared<Box>();
  const bool handled = table.handle({std::move(name), std::move(args), std::move(window)},
                                    [box](app::CommandResult r) {
                                      std::lock_guard lock(box->mutex);
                                      if (++box->answer.count == 1) {
                                        box->answer.result = std::move(r);
                                        box->answer.thread = std::this_thread::get_id();
                                      }
                                      box->cv.notify_all();
                                    });
  std::unique_lock lock(box->mutex);
  box->answer.handled = handled;
  if (handled) {
    EXPECT_TRUE(box->cv.wait_for(lock, std::chrono::seconds(30), [&] {
      return box->answer.count > 0;
    })) << "no answer";
  }
  return box->answer;
}

}  // namespace vyk::test
