// The Manager's events as the windows receive them, and the exit a finished queue asks for:
// requested (carried to the main loop by the caller's function) before the event is sent, and
// never carried out on the reporting thread.

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/entry/engine_events.h"

namespace {

using namespace vyk;

TEST(EngineEvents, ReachTheWindowsAsTheirPayloadTextAndAskForExitFirst) {
  struct Case {
    EngineEvent event;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {ListChangedEvent{}, {R"({"type":"list_changed"})"}},
      {QueuesChangedEvent{}, {R"({"type":"queues_changed"})"}},
      {ProgressEvent{}, {R"({"type":"progress","data":[]})"}},
      {QueueFinishedEvent{3, PostAction::Shutdown},
       {R"({"type":"queue_finished","data":{"queue_id":3,"action":"shutdown"}})"}},
      {QueueFinishedEvent{18446744073709551615ull, PostAction::Exit},
       {"exit",
        R"({"type":"queue_finished","data":{"queue_id":18446744073709551615,"action":"exit"}})"}},
      {SaveFailedEvent{"downloads.json: No space left on device"},
       {R"({"type":"save_failed","data":{"error":"downloads.json: No space left on device"}})"}},
      {SaveRecoveredEvent{}, {R"({"type":"save_recovered"})"}},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::vector<std::string> seen;
    auto callback = app::make_engine_event_callback(
        [&] {
          std::lock_guard lock(mutex);
          seen.push_back("exit");
        },
        [&](std::string payload) {
          std::lock_guard lock(mutex);
          seen.push_back(std::move(payload));
        });
    // The Manager reports from its own threads.
    std::thread([&] { (*callback)(c.event); }).join();
    EXPECT_EQ(seen, c.seen);
  }
}

}  // namespace
