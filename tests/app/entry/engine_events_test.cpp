// The Manager's events as the windows receive them, and the exit a finished queue asks for:
// requested (carried to the main loop by the caller's function) before the event is sent, and
// never carried out on the reporting thread. A list or queue change that would follow the same one
// still waiting for the main loop is not sent again.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
  // What the main window receives.
  void send(const app::WindowPayloads& payloads) {
    std::lock_guard lock(mutex);
    if (const std::string* p = payloads.for_window("main")) sent.push_back(*p);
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
      [&loop](const app::WindowPayloads& payloads) { loop.send(payloads); });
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
       R"({"type":"save_failed","data":{"error":"downloads.json: No space left on device"}})",
       false},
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

// The ids of the downloads in a progress payload; "none" when the window gets nothing, the
// payload itself for any other event.
std::string received(const app::WindowPayloads& payloads, std::string_view label) {
  const std::string* p = payloads.for_window(label);
  if (p == nullptr) return "none";
  const auto j = nlohmann::json::parse(*p);
  if (j.at("type") != "progress") return *p;
  std::string ids;
  for (const auto& d : j.at("data"))
    ids += (ids.empty() ? "" : ",") + std::to_string(d.at("id").get<int>());
  return "[" + ids + "]";
}

DownloadSnapshot running(std::uint64_t id, DownloadStatus status, std::string name,
                         std::optional<std::uint64_t> size, std::uint64_t downloaded) {
  DownloadSnapshot s;
  s.record.id = id;
  s.record.status = status;
  s.record.file_name = std::move(name);
  s.record.size = size;
  s.record.downloaded = downloaded;
  s.record.segments = {{0, 50, downloaded / 2, 0, true}, {50, 100, 50 + downloaded / 2, 50, true}};
  s.speed = 1000.0;
  s.connections = 2;
  return s;
}

TEST(EngineEvents, AProgressEventIsSizedForEachWindowByItsLabel) {
  using S = DownloadStatus;
  const std::vector<std::string> labels = {"main", "props-3", "widget-3", "props-9", "dlg-queues"};
  struct Step {
    EngineEvent event;
    std::map<std::string, std::string> received;  // by label
  };
  const std::vector<Step> steps = {
      // A download's own windows get it alone; a dialog hears of downloads it has not seen.
      {ProgressEvent{{running(1, S::Connecting, "a", std::nullopt, 0),
                      running(3, S::Downloading, "b", 100, 10)}},
       {{"main", "[1,3]"},
        {"props-3", "[3]"},
        {"widget-3", "[3]"},
        {"props-9", "none"},
        {"dlg-queues", "[1,3]"}}},
      // Bytes alone change nothing a dialog shows; a new status does.
      {ProgressEvent{{running(1, S::Downloading, "a", std::nullopt, 5),
                      running(3, S::Downloading, "b", 100, 20)}},
       {{"main", "[1,3]"},
        {"props-3", "[3]"},
        {"widget-3", "[3]"},
        {"props-9", "none"},
        {"dlg-queues", "[1]"}}},
      {ProgressEvent{{running(1, S::Downloading, "a", std::nullopt, 9),
                      running(3, S::Downloading, "b", 100, 30)}},
       {{"main", "[1,3]"},
        {"props-3", "[3]"},
        {"widget-3", "[3]"},
        {"props-9", "none"},
        {"dlg-queues", "none"}}},
      // So do a size that became known and a new file name.
      {ProgressEvent{
           {running(1, S::Downloading, "a", 400, 9), running(3, S::Downloading, "c", 100, 30)}},
       {{"main", "[1,3]"},
        {"props-3", "[3]"},
        {"widget-3", "[3]"},
        {"props-9", "none"},
        {"dlg-queues", "[1,3]"}}},
      // A download that stopped running is in no progress event, not even its own window's.
      {ProgressEvent{{running(1, S::Downloading, "a", 400, 19)}},
       {{"main", "[1]"},
        {"props-3", "none"},
        {"widget-3", "none"},
        {"props-9", "none"},
        {"dlg-queues", "none"}}},
      // Every other event reaches every window as it is.
      {ListChangedEvent{},
       {{"main", kListChanged},
        {"props-3", kListChanged},
        {"widget-3", kListChanged},
        {"props-9", kListChanged},
        {"dlg-queues", kListChanged}}},
  };
  MainLoop loop;
  std::vector<std::map<std::string, std::string>> got;
  std::vector<std::string> main_payloads;
  auto callback = app::make_engine_event_callback(
      [] {}, [&loop](std::function<void()> w) { loop.post(std::move(w)); },
      [&](const app::WindowPayloads& payloads) {
        auto& row = got.emplace_back();
        for (const auto& label : labels) row[label] = received(payloads, label);
        main_payloads.push_back(*payloads.for_window("main"));
      });
  for (const auto& step : steps) (*callback)(step.event);
  loop.run();
  ASSERT_EQ(got.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(got[i], steps[i].received);
    // The main window's payload is the event's own text, byte for byte.
    EXPECT_EQ(main_payloads[i], event_payload(steps[i].event));
  }
}

// A download's own window that nobody sees may receive a progress event later, once it is seen,
// unless its title or tray ring would change: the whole percent (as the pages count it, rounded
// down), the name or the status. Each step is compared with the progress event before it.
TEST(EngineEvents, AnUnseenDownloadWindowWaitsUnlessItsLookChanged) {
  using S = DownloadStatus;
  struct Step {
    DownloadSnapshot download;
    bool may_wait;
  };
  const std::uint64_t big = 1ull << 62;  // percent counted without overflowing
  const std::vector<Step> steps = {
      {running(3, S::Downloading, "b", 1000, 100), false},          // first seen: 10%
      {running(3, S::Downloading, "b", 1000, 109), true},           // 10.9% is still 10%
      {running(3, S::Downloading, "b", 1000, 110), false},          // 11%
      {running(3, S::Paused, "b", 1000, 110), false},               // status
      {running(3, S::Paused, "c", 1000, 110), false},               // name
      {running(3, S::Paused, "c", 1000, 110), true},                // nothing
      {running(3, S::Downloading, "c", std::nullopt, 500), false},  // no size: 0%, new status
      {running(3, S::Downloading, "c", std::nullopt, 900), true},
      {running(3, S::Downloading, "c", big, big / 2), false},        // 50%
      {running(3, S::Downloading, "c", big, big / 2 + 1000), true},  // still 50%
      {running(3, S::Downloading, "c", big, big), false},            // 100%
  };
  MainLoop loop;
  std::vector<std::map<std::string, std::string>> got;
  auto callback = app::make_engine_event_callback(
      [] {}, [&loop](std::function<void()> w) { loop.post(std::move(w)); },
      [&](const app::WindowPayloads& payloads) {
        auto& row = got.emplace_back();
        for (const std::string label : {"main", "props-3", "widget-3", "props-4", "dlg-x"}) {
          row[label] = payloads.may_wait(label) ? "may wait" : "at once";
        }
      });
  for (const auto& step : steps) (*callback)(ProgressEvent{{step.download}});
  (*callback)(ListChangedEvent{});
  loop.run();
  ASSERT_EQ(got.size(), steps.size() + 1);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // Only progress for the download's own windows waits; any other event goes at once.
    const bool waits = i < steps.size() && steps[i].may_wait;
    const std::string own = waits ? "may wait" : "at once";
    const std::map<std::string, std::string> expected = {{"main", "at once"},
                                                         {"props-3", own},
                                                         {"widget-3", own},
                                                         {"props-4", "at once"},
                                                         {"dlg-x", "at once"}};
    EXPECT_EQ(got[i], expected);
  }
}

}  // namespace
