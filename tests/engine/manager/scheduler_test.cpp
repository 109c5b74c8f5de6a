// The timetable scheduler under an injected clock, and re-synchronisation with the server.

#include <fmt/format.h>

#include <atomic>
#include <map>

#include <nlohmann/json.hpp>

#include "engine/core/log.h"
#include "engine/manager/manager_texts.h"
#include "platform/local_time.h"
#include "tests/engine/manager/held_file.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/log_capture.h"
#include "tests/support/named_zone.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using test::Reply;
using test::Request;

// A clock the test sets; the Manager's scheduler reads it.
class TestClock {
 public:
  // Local time on 1 March 2025 (a Saturday) unless another day is given.
  void set_local(unsigned hour, unsigned minute, unsigned second = 0, unsigned day = 1) {
    platform::LocalTime t;
    t.year = 2025;
    t.month = 3;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    now_->store(platform::from_local_time(t).value().time_since_epoch().count());
  }
  void set(std::chrono::system_clock::time_point t) { now_->store(t.time_since_epoch().count()); }
  void advance(std::chrono::seconds d) {
    now_->fetch_add(std::chrono::duration_cast<std::chrono::system_clock::duration>(d).count());
  }
  std::function<std::chrono::system_clock::time_point()> fn() const {
    return [now = now_, reads = reads_] {
      reads->fetch_add(1);
      return std::chrono::system_clock::time_point(
          std::chrono::system_clock::duration(now->load()));
    };
  }
  // How often a scheduler pass has read the clock.
  std::size_t reads() const { return reads_->load(); }

 private:
  std::shared_ptr<std::atomic<std::chrono::system_clock::rep>> now_ =
      std::make_shared<std::atomic<std::chrono::system_clock::rep>>(0);
  std::shared_ptr<std::atomic<std::size_t>> reads_ = std::make_shared<std::atomic<std::size_t>>(0);
};

class SchedulerTest : public ManagerTest {
 protected:
  void SetUp() override {
    clock.set_local(7, 0);  // before every time the cases use
    // No case is about a server that stops answering: the read timeout is one only a hang
    // reaches, or a re-synchronisation's probe on a loaded machine could give up before its
    // request went out, and the pass that sent it would have spent its period.
    write_settings(R"("resume_on_start": false, "organize_by_category": false,)"
                   R"( "max_connections": 1, "max_retries": 0, "read_timeout_secs": 60)");
    ManagerOptions options;
    options.clock = clock.fn();
    start(options);
    wait_for_first_pass(0);
  }
  // The scheduler task's first pass runs as soon as its thread does. It must have read the clock
  // before a case moves the clock, or it would be one more pass at the case's time (and flip a
  // stop and a start of the same minute once more).
  void wait_for_first_pass(std::size_t reads_before) {
    ASSERT_TRUE(eventually([&] { return clock.reads() > reads_before; }));
  }
  std::uint64_t save(Schedule schedule, std::vector<std::uint64_t> items = {}) {
    Queue q;
    q.name = "timed";
    q.max_concurrent = 1;
    q.items = std::move(items);
    q.schedule = std::move(schedule);
    return manager->save_queue(q).value().id;
  }
  Queue queue(std::uint64_t id) {
    for (const auto& q : manager->queues()) {
      if (q.id == id) return q;
    }
    ADD_FAILURE() << "no queue " << id;
    return {};
  }
  std::uint64_t completed_download(const std::string& path) {
    auto a = manager->add({.url = server.url(path), .start = true});
    EXPECT_TRUE(a.ok());
    const auto id = a.value().record.id;
    EXPECT_TRUE(eventually([&] { return status(id) == DownloadStatus::Completed; }));
    return id;
  }

  TestClock clock;
  test::TestHttpServer server;
};

TEST_F(SchedulerTest, Triggers) {
  struct Case {
    const char* name;
    bool enabled;
    std::optional<std::string> start;
    std::optional<std::string> stop;
    std::array<bool, 7> days;
    std::optional<std::string> once_date;
    std::optional<std::string> trigger;  // at 08:05 on Saturday 1 March 2025
  };
  const std::array<bool, 7> none{};
  const std::array<bool, 7> weekend{false, false, false, false, false, true, true};
  const std::array<bool, 7> monday{true, false, false, false, false, false, false};
  const std::vector<Case> cases = {
      {"disabled", false, "08:05", {}, none, {}, {}},
      {"two-digit hour", true, "08:05", {}, none, {}, "2025-03-01 08:05 start"},
      {"one-digit hour", true, "8:05", {}, none, {}, "2025-03-01 08:05 start"},
      {"spaces", true, " 08:05 ", {}, none, {}, "2025-03-01 08:05 start"},
      {"seconds", true, "08:05:00", {}, none, {}, {}},
      {"point", true, "08.05", {}, none, {}, {}},
      {"other minute", true, "08:06", {}, none, {}, {}},
      {"weekend", true, "08:05", {}, weekend, {}, "2025-03-01 08:05 start"},
      {"monday only", true, "08:05", {}, monday, {}, {}},
      {"this date", true, "08:05", {}, monday, "2025-03-01", "2025-03-01 08:05 start"},
      {"past date", true, "08:05", {}, none, "2025-02-28", {}},
      {"stop wins", true, "08:05", "08:05", none, {}, "2025-03-01 08:05 stop"},
      {"stop", true, {}, "8:05", none, {}, "2025-03-01 08:05 stop"},
  };
  std::vector<std::uint64_t> ids;
  for (const auto& c : cases) {
    Schedule s;
    s.enabled = c.enabled;
    s.start_time = c.start;
    s.stop_time = c.stop;
    s.days = c.days;
    s.once_date = c.once_date;
    ids.push_back(save(s));
  }
  clock.set_local(8, 5, 30);
  manager->run_scheduler_pass();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(queue(ids[i]).last_trigger, cases[i].trigger) << cases[i].name;
  }
}

// A start and a stop at the same minute are two occurrences: the stop ends the window begun the day
// before, then the start begins today's, each once however many passes the minute has (they once
// alternated on every pass, leaving the queue started or stopped by how many passes there were).
TEST_F(SchedulerTest, OncePerMinuteAndStopBeforeStart) {
  Schedule s;
  s.enabled = true;
  s.start_time = "08:00";
  const auto starts = save(s);
  s.stop_time = "08:00";
  const auto both = save(s);
  clock.set_local(8, 0, 1);
  events.clear();
  manager->run_scheduler_pass();
  clock.set_local(8, 0, 11);
  manager->run_scheduler_pass();
  clock.set_local(8, 0, 21);
  manager->run_scheduler_pass();
  clock.set_local(8, 0, 31);
  manager->run_scheduler_pass();
  // Each start fired once: its empty queue finished once.
  std::map<std::uint64_t, std::size_t> finished;
  for (const auto& e : events.events()) {
    if (const auto* f = std::get_if<QueueFinishedEvent>(&e)) ++finished[f->queue_id];
  }
  EXPECT_EQ(finished[starts], 1u);
  EXPECT_EQ(finished[both], 1u);
  EXPECT_EQ(queue(starts).last_trigger, "2025-03-01 08:00 start");
  // Stop, then start, then nothing more.
  EXPECT_EQ(queue(both).last_trigger, "2025-03-01 08:00 start");

  // A restart within the minute keeps the trigger from firing again.
  const std::size_t reads = clock.reads();
  restart([&] {
    ManagerOptions o;
    o.clock = clock.fn();
    return o;
  }());
  wait_for_first_pass(reads);
  manager->run_scheduler_pass();
  for (const auto& e : events.events()) {
    if (const auto* f = std::get_if<QueueFinishedEvent>(&e)) {
      EXPECT_NE(f->queue_id, starts);
    }
  }
  EXPECT_EQ(queue(starts).last_trigger, "2025-03-01 08:00 start");
}

TEST_F(SchedulerTest, StartsAndStopsDownloads) {
  // Held, so the download is still running at the stop time.
  test::HeldFile held(server, "/t.bin", 32 * 1024);
  auto added = manager->add({.url = server.url("/t.bin")});
  ASSERT_TRUE(added.ok());
  const auto id = added.value().record.id;
  Schedule s;
  s.enabled = true;
  s.start_time = "08:05";
  s.stop_time = "09:00";
  const auto q = save(s, {id});
  ASSERT_TRUE(manager->set_queue({id}, q).ok());

  clock.set_local(8, 5);
  manager->run_scheduler_pass();
  EXPECT_TRUE(queue(q).running);
  EXPECT_TRUE(is_active(status(id)));
  clock.set_local(9, 0);
  manager->run_scheduler_pass();
  EXPECT_FALSE(queue(q).running);
  EXPECT_TRUE(eventually([&] { return status(id) == DownloadStatus::Paused; }));
}

TEST_F(SchedulerTest, SynchronisationDownloadsAChangedFileAgain) {
  auto v1 = test::make_content(16 * 1024, 1);
  auto v2 = test::make_content(16 * 1024, 2);
  server.route("/s.bin", test::serve_file({.content = v1, .etag = "\"v1\""}));
  const auto id = completed_download("/s.bin");
  Schedule s;
  s.enabled = true;
  s.sync_every_min = 0;  // counts as one minute
  const auto q = save(s, {id});
  ASSERT_TRUE(manager->set_queue({id}, q).ok());
  ASSERT_EQ(status(id), DownloadStatus::Completed);

  // Unchanged: one probe, no download.
  server.clear_log();
  clock.set_local(10, 0);
  manager->run_scheduler_pass();
  ASSERT_TRUE(server.wait_for_requests(1, 30s));
  ASSERT_TRUE(queue(q).last_sync);
  EXPECT_EQ(status(id), DownloadStatus::Completed);

  // Within the period nothing is probed.
  clock.advance(30s);
  manager->run_scheduler_pass();

  // Changed ETag after the period: the queue runs and the download comes again.
  server.route("/s.bin", test::serve_file({.content = v2, .etag = "\"v2\""}));
  clock.advance(31s);
  events.clear();
  manager->run_scheduler_pass();
  ASSERT_TRUE(events.wait_count("completed", 1));
  EXPECT_TRUE(read_file(downloads() / get(id).record.file_name) == *v2);
  EXPECT_EQ(get(id).record.etag, "\"v2\"");
  EXPECT_TRUE(eventually([&] { return !queue(q).running; }));
}

TEST_F(SchedulerTest, SynchronisationSkipsADownloadThatStartedMeanwhile) {
  auto v1 = test::make_content(16 * 1024, 1);
  auto v2 = test::make_content(16 * 1024, 2);
  server.route("/r.bin", test::serve_file({.content = v1, .etag = "\"v1\""}));
  const auto id = completed_download("/r.bin");
  Schedule s;
  s.enabled = true;
  s.sync_every_min = 1;
  const auto q = save(s, {id});
  ASSERT_TRUE(manager->set_queue({id}, q).ok());

  // The re-synchronisation's probe waits until the test lets it go; meanwhile the user downloads
  // the file again, and that download is still running when the probe reports a change.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto state = std::make_shared<int>(0);  // 0: next request is the probe; 1: probe waits; 2: go
  auto file_v2 = test::serve_file({.content = v2, .etag = "\"v2\""});
  auto slow_v2 = test::serve_file({.content = v2, .etag = "\"v2\"", .pace = 32 * 1024});
  server.route("/r.bin", [=](const Request& r) {
    std::unique_lock lock(gate->first);
    if (*state == 0) {
      *state = 1;
      gate->second.notify_all();
      gate->second.wait(lock, [&] { return *state == 2; });
      return file_v2(r);
    }
    // The user's download: waits too, so that it is running when the probe answers, and then
    // takes half a second.
    gate->second.wait(lock, [&] { return *state == 2; });
    return slow_v2(r);
  });
  clock.set_local(11, 0);
  manager->run_scheduler_pass();
  {
    std::unique_lock lock(gate->first);
    ASSERT_TRUE(gate->second.wait_for(lock, 60s, [&] { return *state == 1; }));
  }
  ASSERT_TRUE(manager->redownload(id).ok());
  ASSERT_TRUE(is_active(status(id)));
  {
    std::lock_guard lock(gate->first);
    *state = 2;
  }
  gate->second.notify_all();
  // The running download is never reset to queued under its own feet.
  bool seen_queued = false;
  ASSERT_TRUE(eventually([&] {
    const auto st = status(id);
    seen_queued = seen_queued || st == DownloadStatus::Queued;
    return st == DownloadStatus::Completed;
  }));
  EXPECT_FALSE(seen_queued);
  for (const auto& e : events.events()) {
    if (const auto* c = std::get_if<CompletedEvent>(&e)) {
      if (c->download.record.id == id) {
        EXPECT_EQ(c->download.record.downloaded, v2->size());
      }
    }
  }
  EXPECT_TRUE(read_file(downloads() / get(id).record.file_name) == *v2);
}

// The server's file changes and the check's probe goes out; meanwhile the user downloads the new
// copy, which completes before the probe's answer comes back. The answer differs from what the
// download held before the probe, not from what it holds now: the download is left as it is, not
// reset and fetched a third time.
TEST_F(SchedulerTest, SynchronisationLeavesADownloadDownloadedAgainWhileItsProbeWasOut) {
  auto v1 = test::make_content(16 * 1024, 1);
  auto v2 = test::make_content(16 * 1024, 2);
  server.route("/n.bin", test::serve_file({.content = v1, .etag = "\"v1\""}));
  const auto id = completed_download("/n.bin");
  Schedule s;
  s.enabled = true;
  s.sync_every_min = 1;
  const auto q = save(s, {id});
  ASSERT_TRUE(manager->set_queue({id}, q).ok());

  // The first request after the change is the check's probe: held until the test opens the gate.
  auto probe = std::make_shared<test::Gate>();
  auto requests = std::make_shared<std::atomic<int>>(0);
  auto file_v2 = test::serve_file({.content = v2, .etag = "\"v2\""});
  server.route("/n.bin", [=](const Request& r) {
    if (requests->fetch_add(1) == 0) probe->pass();
    return file_v2(r);
  });
  const test::OpenAtEnd open_at_end{probe};
  test::LogCapture logs;
  clock.set_local(11, 0);
  manager->run_scheduler_pass();
  probe->wait_until_reached();

  events.clear();
  ASSERT_TRUE(manager->redownload(id).ok());
  ASSERT_TRUE(events.wait_count("completed", 1));
  const DownloadRecord downloaded = get(id).record;
  ASSERT_EQ(downloaded.status, DownloadStatus::Completed);
  ASSERT_EQ(downloaded.etag, "\"v2\"");
  const auto files = test::entries_of(downloads());
  const int requests_before = requests->load();

  probe->release();
  const std::string skipped = fmt::format(manager_texts::kSyncSkipped, id);
  ASSERT_TRUE(eventually([&] {
    return logs.contains(log::kManager, skipped) || status(id) != DownloadStatus::Completed;
  }));
  EXPECT_TRUE(logs.contains(log::kManager, skipped));
  EXPECT_EQ(get(id).record, downloaded);
  EXPECT_FALSE(queue(q).running);
  manager->shutdown();
  EXPECT_EQ(requests->load(), requests_before);
  EXPECT_EQ(test::entries_of(downloads()), files);
}

// The scheduler in a zone of its own (TZ untouched): a queue holding a download that runs until
// the test lets it go, and passes at instants of the test's choosing. After each pass the queue
// runs or not as its timetable says; a start that fired again would start the download again.
class ZonedSchedulerTest : public SchedulerTest {
 protected:
  struct Step {
    std::chrono::system_clock::time_point when;
    bool running;
  };
  void run_steps(const char* zone_name, Schedule s, const std::vector<Step>& steps,
                 const char* name) {
    SCOPED_TRACE(name);
    auto zone = std::make_shared<test::NamedZone>(zone_name);
    const std::size_t reads = clock.reads();
    restart([&] {
      ManagerOptions o;
      o.clock = clock.fn();
      o.zone = zone;
      return o;
    }());
    wait_for_first_pass(reads);
    test::HeldFile held(server, fmt::format("/{}.bin", ++files_), 32 * 1024);
    auto added = manager->add({.url = server.url(fmt::format("/{}.bin", files_))});
    ASSERT_TRUE(added.ok());
    const auto id = added.value().record.id;
    s.enabled = true;
    const auto q = save(s, {id});
    ASSERT_TRUE(manager->set_queue({id}, q).ok());
    for (const auto& step : steps) {
      clock.set(step.when);
      manager->run_scheduler_pass();
      EXPECT_EQ(queue(q).running, step.running)
          << "after the pass at " << zone->local(step.when).hour << ":"
          << zone->local(step.when).minute << " local, " << queue(q).last_trigger.value_or("-");
      // Started by its queue, or stopped with it (queued while its queue waits for a start).
      EXPECT_TRUE(eventually([&] { return is_active(status(id)) == step.running; }));
    }
    manager->remove({id}, false);
  }
  static std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, unsigned h,
                                                   unsigned mi, unsigned s = 5) {
    return std::chrono::sys_days{std::chrono::year{y} / mo / d} + std::chrono::hours(h) +
           std::chrono::minutes(mi) + std::chrono::seconds(s);
  }
  int files_ = 0;
};

TEST_F(ZonedSchedulerTest, RepeatedHourAndWindowsOverMidnight) {
  Schedule repeated;
  repeated.start_time = "01:30";
  repeated.stop_time = "01:45";
  // London went back from 02:00 BST to 01:00 GMT at 01:00 UTC on 26 October 2025.
  run_steps("Europe/London", repeated,
            {{utc(2025, 10, 26, 0, 30), true},  // 01:30 BST
             {utc(2025, 10, 26, 0, 30, 45), true},
             {utc(2025, 10, 26, 0, 45), false},  // 01:45 BST
             {utc(2025, 10, 26, 1, 30), false},  // 01:30 GMT
             {utc(2025, 10, 26, 1, 45), false}},
            "London, the repeated hour");

  Schedule monday;
  monday.start_time = "23:59";
  monday.stop_time = "00:01";
  monday.days[0] = true;
  // 3 March 2025 is a Monday; London is on GMT.
  run_steps("Europe/London", monday,
            {{utc(2025, 3, 3, 0, 1), false},
             {utc(2025, 3, 3, 23, 59), true},
             {utc(2025, 3, 4, 0, 1), false},  // Tuesday, the end of Monday's window
             {utc(2025, 3, 4, 23, 59), false}},
            "Monday only, over midnight");

  Schedule skipped;
  skipped.start_time = "02:30";
  skipped.stop_time = "03:30";
  // New York went forward from 02:00 EST to 03:00 EDT at 07:00 UTC on 9 March 2025.
  run_steps("America/New_York", skipped,
            {{utc(2025, 3, 9, 6, 59), false},
             {utc(2025, 3, 9, 7, 0), true},  // 03:00 EDT, the jump over 02:30
             {utc(2025, 3, 9, 7, 30), false}},
            "New York, the skipped hour");
}

}  // namespace
}  // namespace vyk
