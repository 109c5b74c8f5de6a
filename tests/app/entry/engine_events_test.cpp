// The Manager's events as the windows receive them, and the exit a finished queue asks for:
// requested (carried to the main loop by the caller's function) before the event is sent, and
// never carried out on the reporting thread. A list or queue change that would follow the same one
// still waiting for the main loop is not sent again.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/entry/engine_events.h"

namespace {

using namespace vyk;

// The main loop: work posted from any thread waits here until `run` takes it, in order.
struct MainLoop {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  std::vector<std::string> sent;  // guarded by mutex

  void post(std::function<void()> w) {
    std::lock_guard lock(mutex);
    work.push_back(std::move(w));
  }
  // Runs what waits; true when there was something.
  bool run() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(work);
    }
    for (auto& w : batch) w();
    return !batch.empty();
  }
  void send(const std::string& payload) {
    std::lock_guard lock(mutex);
    sent.push_back(payload);
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(sent, {});
  }
};

EventCallback callback_for(
    MainLoop& loop, std::function<void()> request_exit = [] {}) {
  return app::make_engine_event_callback(
      std::move(request_exit), [&loop](std::function<void()> w) { loop.post(std::move(w)); },
      [&loop](const std::string& payload) { loop.send(payload); });
}

constexpr const char* kListChanged = R"({"type":"list_changed"})";
constexpr const char* kQueuesChanged = R"({"type":"queues_changed"})";

TEST(EngineEvents, ReachTheWindowsAsTheirPayloadTextAndAskForExitFirst) {
  struct Case {
    EngineEvent event;
    std::string sent;
    bool exits;
  };
  const Case cases[] = {
      {ListChangedEvent{}, kListChanged, false},
      {QueuesChangedEvent{}, kQueuesChanged, false},
      {ProgressEvent{}, R"({"type":"progress","data":[]})", false},
      {QueueFinishedEvent{3, PostAction::Shutdown},
       R"({"type":"queue_finished","data":{"queue_id":3,"action":"shutdown"}})", false},
      {QueueFinishedEvent{18446744073709551615ull, PostAction::Exit},
       R"({"type":"queue_finished","data":{"queue_id":18446744073709551615,"action":"exit"}})",
       true},
      {SaveFailedEvent{"downloads.json: No space left on device"},
       R"({"type":"save_failed","data":{"error":"downloads.json: No space left on device"}})", false},
      {SaveRecoveredEvent{}, R"({"type":"save_recovered"})", false},
  };
  for (const auto& c : cases) {
    MainLoop loop;
    std::atomic<bool> exit_asked = false;
    auto callback = callback_for(loop, [&] { exit_asked = true; });
    // The Manager reports from its own threads; the exit is asked for there, at once, and the
    // event waits for the main loop.
    std::thread([&] { (*callback)(c.event); }).join();
    EXPECT_EQ(exit_asked.load(), c.exits);
    EXPECT_EQ(loop.taken(), std::vector<std::string>{});
    loop.run();
    EXPECT_EQ(loop.taken(), std::vector<std::string>{c.sent});
  }
}

TEST(EngineEvents, AChangeThatTheSameOneStillWaitingCoversIsNotSentAgain) {
  DownloadSnapshot done;
  done.record.id = 7;
  const std::string completed = event_payload(CompletedEvent{done});
  struct Step {
    std::vector<EngineEvent> reported;
    std::vector<std::string> sent;  // once the main loop ran
  };
  // One case: the main loop runs after each step's reports.
  const std::vector<Step> steps = {
      // A run of list changes is one; a queue change or a completion ends a run.
      {{ListChangedEvent{}, ListChangedEvent{}, ListChangedEvent{}, QueuesChangedEvent{},
        QueuesChangedEvent{}, ListChangedEvent{}, CompletedEvent{done}, ListChangedEvent{},
        ListChangedEvent{}},
       {kListChanged, kQueuesChanged, kListChanged, completed, kListChanged}},
      // Once sent, the next change is sent too.
      {{ListChangedEvent{}}, {kListChanged}},
      {{ListChangedEvent{}, ListChangedEvent{}}, {kListChanged}},
      // Events with data are never merged.
      {{CompletedEvent{done}, CompletedEvent{done}}, {completed, completed}},
  };
  MainLoop loop;
  auto callback = callback_for(loop);
  for (const auto& step : steps) {
    for (const auto& e : step.reported) (*callback)(e);
    loop.run();
    EXPECT_EQ(loop.taken(), step.sent);
  }
}

TEST(EngineEvents, ListChangesFromManyThreadsEndWithOneSentAfterTheLast) {
  MainLoop loop;
  auto callback = callback_for(loop);
  std::atomic<bool> reporting = true;
  std::atomic<int> last_reported = 0;
  std::atomic<int> sent_after_last = 0;
  std::atomic<int> completions_sent = 0;
  // What the main loop sent so far: each list change is dated by the last report before it.
  const auto take_sent = [&] {
    for (const auto& p : loop.taken()) {
      if (p == kListChanged)
        sent_after_last = last_reported.load();
      else
        ++completions_sent;
    }
  };
  std::thread main([&] {
    while (reporting || loop.run()) {
      loop.run();
      take_sent();
    }
  });
  std::vector<std::thread> managers;
  std::atomic<int> reports = 0;
  for (int t = 0; t < 4; ++t) {
    managers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        last_reported = ++reports;
        (*callback)(ListChangedEvent{});
        if (i % 100 == 0) (*callback)(CompletedEvent{});
      }
    });
  }
  for (auto& m : managers) m.join();
  reporting = false;
  main.join();
  loop.run();
  take_sent();
  // The windows hear of the last change: a list change was sent after it was reported.
  EXPECT_EQ(sent_after_last.load(), 8000);
  EXPECT_EQ(completions_sent.load(), 4 * 20);
}

}  // namespace
