// The last request wins: starts and stops of downloads and queues that come while a download is
// still stopping, random sequences of them, queue actions only after work, and the items a queue
// leaves behind when it is deleted or edited.

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "engine/core/log.h"
#include "engine/manager/manager_texts.h"
#include "engine/transfer/http_job.h"
#include "platform/local_time.h"
#include "tests/engine/manager/held_file.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/log_capture.h"
#include "tests/support/path_prefix.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using test::HeldFile;

// Stand-ins for the power commands, first on PATH while the test's Manager lives: each call
// appends one line (its program and arguments) to its log, so a test counts the actions taken and
// nothing is ever shut down.
class PowerStubs {
 public:
  PowerStubs() {
    for (const char* name : {"shutdown", "systemctl"}) {
      const auto p = dir_.path() / name;
      write_file(p, fmt::format("#!/bin/sh\necho \"{} $*\" >> \"{}\"\n", name, log().string()));
      std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
  }
  std::filesystem::path log() const { return dir_.path() / "power.log"; }
  // Every action taken so far, one per line.
  std::vector<std::string> taken() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
  test::PathPrefix on_path_{dir_.path()};
};

// Holds every task whose job was stopped in its ending (the job has returned; the task has not
// yet written the end), until the test opens it: a request can then be made exactly while the
// download is still stopping, which in real use lasts as long as the job takes to notice.
class EndingHold {
 public:
  ManagerOptions options() const {
    ManagerOptions o;
    o.job = [d = d_](JobContext& c) -> Result<JobOutcome> {
      auto result = run_http_job(c);
      if (!c.transfer.cancel.is_cancelled()) return result;
      std::unique_lock lock(d->mutex);
      ++d->reached;
      d->cv.notify_all();
      d->cv.wait(lock, [&] { return d->open; });
      return JobOutcome::Stopped;
    };
    return o;
  }
  // Waits until `n` stopped tasks are held.
  bool wait_held(std::size_t n) {
    std::unique_lock lock(d_->mutex);
    return d_->cv.wait_for(lock, 10s, [&] { return d_->reached >= n; });
  }
  void open() {
    std::lock_guard lock(d_->mutex);
    d_->open = true;
    d_->cv.notify_all();
  }
  // Holds again the tasks stopped from now on.
  void arm() {
    std::lock_guard lock(d_->mutex);
    d_->open = false;
    d_->reached = 0;
  }

 private:
  struct Data {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t reached = 0;  // guarded by mutex
    bool open = false;        // guarded by mutex
  };
  std::shared_ptr<Data> d_ = std::make_shared<Data>();
};

class LastRequestTest : public LoopbackManagerTest {
 protected:
  LastRequestTest() : LoopbackManagerTest(60s) {}
  ~LastRequestTest() override {
    hold.open();
    // Before the stubs leave PATH: a queue that finishes now must not reach the real commands.
    stop();
  }

  std::uint64_t new_queue(std::uint32_t max_concurrent, PostAction action = PostAction::None) {
    Queue q;
    q.name = "q";
    q.max_concurrent = max_concurrent;
    q.schedule.on_complete = action;
    return manager->save_queue(q).value().id;
  }
  Queue queue(std::uint64_t id) {
    for (auto& q : manager->queues()) {
      if (q.id == id) return q;
    }
    ADD_FAILURE() << "no queue " << id;
    return {};
  }
  bool quiet() {
    return eventually([&] { return manager->activity().idle(); }, 30s);
  }
  std::vector<QueueFinishedEvent> finished_queues() {
    std::vector<QueueFinishedEvent> out;
    for (const auto& e : events.events()) {
      if (const auto* f = std::get_if<QueueFinishedEvent>(&e)) out.push_back(*f);
    }
    return out;
  }

  PowerStubs power;
  EndingHold hold;
};

// A download is stopped while it runs; the next requests come while its task is still ending.
struct DoorCase {
  const char* name;
  bool queue_item;  // an item of a queue that runs it, else started directly
  std::function<void(Manager&, std::uint64_t id, std::uint64_t queue)> stop;
  std::function<void(Manager&, std::uint64_t id, std::uint64_t queue)> then;
  DownloadStatus expected;
};

TEST_F(LastRequestTest, ARequestWhileTheDownloadStopsIsCarriedOutWhenItHasStopped) {
  const auto ok = [](Result<void> r) { ASSERT_TRUE(r.ok()) << r.error().to_string(); };
  const auto pause = [&](Manager& m, std::uint64_t id, std::uint64_t) { ok(m.pause(id)); };
  const auto start = [&](Manager& m, std::uint64_t id, std::uint64_t) { ok(m.start_download(id)); };
  const auto stop_queue = [&](Manager& m, std::uint64_t, std::uint64_t q) { ok(m.stop_queue(q)); };
  const auto start_queue = [&](Manager& m, std::uint64_t, std::uint64_t q) {
    ok(m.start_queue(q));
  };
  const DoorCase cases[] = {
      {"pause, start", false, pause, start, DownloadStatus::Completed},
      {"pause, start, pause", false, pause,
       [&](Manager& m, std::uint64_t id, std::uint64_t q) {
         start(m, id, q);
         pause(m, id, q);
       },
       DownloadStatus::Paused},
      {"pause all, start", false, [](Manager& m, std::uint64_t, std::uint64_t) { m.pause_all(); },
       start, DownloadStatus::Completed},
      {"stop queue, start queue", true, stop_queue, start_queue, DownloadStatus::Completed},
      {"pause item, start its queue", true, pause, start_queue, DownloadStatus::Completed},
      {"stop queue, start item", true, stop_queue, start, DownloadStatus::Completed},
      {"stop queue, start queue, stop queue", true, stop_queue,
       [&](Manager& m, std::uint64_t id, std::uint64_t q) {
         start_queue(m, id, q);
         stop_queue(m, id, q);
       },
       DownloadStatus::Paused},
      {"pause item, put it into its running queue", true, pause,
       [&](Manager& m, std::uint64_t id, std::uint64_t q) { ok(m.set_queue({id}, q)); },
       DownloadStatus::Completed},
      // Queued for no queue, it would wait for good.
      {"stop queue, start queue, take the item out", true, stop_queue,
       [&](Manager& m, std::uint64_t id, std::uint64_t q) {
         start_queue(m, id, q);
         ok(m.set_queue({id}, std::nullopt));
       },
       DownloadStatus::Paused},
      {"stop queue, start queue, delete the queue", true, stop_queue,
       [&](Manager& m, std::uint64_t id, std::uint64_t q) {
         start_queue(m, id, q);
         ok(m.delete_queue(q));
       },
       DownloadStatus::Paused},
  };
  start_with("", hold.options());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hold.arm();
    const std::string path = fmt::format("/door{}.bin", ++n);
    HeldFile file(server, path, 16 * 1024, static_cast<std::uint32_t>(n));
    const auto q = new_queue(1);
    const auto id = c.queue_item ? add(path, false, q) : add(path, true);
    if (c.queue_item) {
      ASSERT_TRUE(manager->start_queue(q).ok());
    }
    ASSERT_TRUE(is_active(status(id)));

    c.stop(*manager, id, q);
    ASSERT_TRUE(hold.wait_held(1));
    c.then(*manager, id, q);
    file.release();
    hold.open();
    ASSERT_TRUE(quiet());
    EXPECT_EQ(status(id), c.expected) << to_string(status(id));
    if (c.expected == DownloadStatus::Completed) {
      EXPECT_TRUE(read_file(downloads() / get(id).record.file_name) ==
                  *test::make_content(16 * 1024, static_cast<std::uint32_t>(n)));
    }
  }
  EXPECT_TRUE(power.taken().empty());
}

// Requests that need a stopped download (its files or address change), made while it is still
// stopping: carried out once it has stopped, not refused as if it ran.
struct StoppedDoorCase {
  const char* name;
  std::function<Result<void>(Manager&, std::uint64_t id)> request;
  std::function<void(const DownloadRecord&)> check;
};

TEST_F(LastRequestTest, ARequestForAStoppedDownloadWaitsUntilItHasStopped) {
  const StoppedDoorCase cases[] = {
      {"download again", [](Manager& m, std::uint64_t id) { return m.redownload(id); },
       [](const DownloadRecord& r) { EXPECT_EQ(r.status, DownloadStatus::Completed); }},
      {"new address",
       [&](Manager& m, std::uint64_t id) {
         return m.refresh_address(id, server.url("/elsewhere.bin"));
       },
       [&](const DownloadRecord& r) {
         EXPECT_EQ(r.url, server.url("/elsewhere.bin"));
         EXPECT_EQ(r.status, DownloadStatus::Paused);
       }},
      {"move and rename",
       [&](Manager& m, std::uint64_t id) {
         return m.move_rename(id, (downloads() / "moved").string(),
                              fmt::format("renamed{}.bin", id));
       },
       [&](const DownloadRecord& r) {
         EXPECT_EQ(r.save_dir, (downloads() / "moved").string());
         EXPECT_EQ(r.file_name, fmt::format("renamed{}.bin", r.id));
       }},
  };
  start_with("", hold.options());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stop ends while the request is being made: a few rounds, so that the request meets the
    // download still stopping.
    for (int round = 0; round < 5; ++round) {
      hold.arm();
      const std::string path = fmt::format("/stopping{}.bin", ++n);
      HeldFile file(server, path, 16 * 1024, static_cast<std::uint32_t>(n));
      const auto id = add(path, true);
      ASSERT_TRUE(manager->pause(id).ok());
      ASSERT_TRUE(hold.wait_held(1));
      std::atomic<bool> asking{false};
      std::thread opener([&] {
        while (!asking.load()) std::this_thread::yield();
        hold.open();
      });
      asking.store(true);
      const auto result = c.request(*manager, id);
      opener.join();
      file.release();
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      ASSERT_TRUE(quiet());
      c.check(get(id).record);
    }
  }
}

TEST_F(LastRequestTest, AQueueStoppedAndStartedAtOnceShutsDownOnlyWhenItsDownloadsAreDone) {
  start_with("", hold.options());
  const auto q = new_queue(3, PostAction::Shutdown);
  std::vector<HeldFile> files;
  std::vector<std::uint64_t> ids;
  for (int i = 1; i <= 3; ++i) {
    const std::string path = fmt::format("/q{}.bin", i);
    files.emplace_back(server, path, 16 * 1024, i);
    ids.push_back(add(path, false, q));
  }
  ASSERT_TRUE(manager->start_queue(q).ok());
  ASSERT_EQ(manager->activity().running, 3u);

  ASSERT_TRUE(manager->stop_queue(q).ok());
  ASSERT_TRUE(hold.wait_held(3));
  ASSERT_TRUE(manager->start_queue(q).ok());
  // Its items are still stopping: the queue has not finished.
  EXPECT_TRUE(finished_queues().empty());
  for (auto& f : files) f.release();
  hold.open();

  ASSERT_TRUE(events.wait_count("queue_finished", 1));
  for (const auto id : ids) EXPECT_EQ(status(id), DownloadStatus::Completed);
  ASSERT_EQ(finished_queues().size(), 1u);
  EXPECT_EQ(finished_queues()[0].action, PostAction::Shutdown);
  ASSERT_TRUE(eventually([&] { return !power.taken().empty(); }));
  EXPECT_EQ(
      power.taken(),
      (std::vector<std::string>{"shutdown -P +1 Veltrix Download Manager finished downloading"}));
}

// Random starts and stops of downloads and of a queue, a random moment apart, against answers
// that keep every download running (held) until the requests are over. Whatever the order in
// which tasks end, each download ends as its last request asked: completed after a start, not
// downloaded after a stop.
TEST_F(LastRequestTest, RandomRequestsEndAsTheLastOneAsked) {
  start_with(R"("max_concurrent": 2)");
  constexpr int kRounds = 8;
  constexpr int kRequests = 200;
  constexpr int kDirect = 3;
  constexpr int kItems = 3;
  for (int round = 0; round < kRounds; ++round) {
    const unsigned seed = 1000 + static_cast<unsigned>(round);
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    const auto q = new_queue(2);
    std::vector<HeldFile> files;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < kDirect + kItems; ++i) {
      const std::string path = fmt::format("/r{}-{}.bin", round, i);
      files.emplace_back(server, path, 16 * 1024, static_cast<std::uint32_t>(i + 1));
      ids.push_back(i < kDirect ? add(path, false) : add(path, false, q));
    }
    const auto in_queue = [&](std::size_t i) { return i >= static_cast<std::size_t>(kDirect); };
    // What was asked last of each download: run (true) or stop.
    std::vector<bool> run(ids.size(), false);
    std::string trail;
    std::size_t i = 0;
    for (int n = 0; n < kRequests; ++n) {
      const auto pick = std::uniform_int_distribution<int>(0, 99)(rng);
      // Often the same download again: a stop and a start of one download a moment apart are
      // the requests that overtake each other.
      if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
        i = std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(rng);
      }
      if (pick < 40) {
        ASSERT_TRUE(manager->start_download(ids[i]).ok());
        run[i] = true;
        trail += fmt::format(" start {}", i);
      } else if (pick < 80) {
        ASSERT_TRUE(manager->pause(ids[i]).ok());
        run[i] = false;
        trail += fmt::format(" pause {}", i);
      } else if (pick < 89) {
        ASSERT_TRUE(manager->start_queue(q).ok());
        for (std::size_t j = 0; j < ids.size(); ++j) run[j] = run[j] || in_queue(j);
        trail += " start-queue";
      } else if (pick < 98) {
        ASSERT_TRUE(manager->stop_queue(q).ok());
        for (std::size_t j = 0; j < ids.size(); ++j) run[j] = run[j] && !in_queue(j);
        trail += " stop-queue";
      } else {
        manager->pause_all();
        run.assign(ids.size(), false);
        trail += " pause-all";
      }
      const auto gap = std::uniform_int_distribution<int>(0, 9)(rng);
      if (gap >= 5 && gap < 8) {
        std::this_thread::yield();
      } else if (gap >= 8) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(rng)));
      }
    }
    for (auto& f : files) f.release();
    ASSERT_TRUE(quiet());
    const bool queue_runs = queue(q).running;
    EXPECT_FALSE(queue_runs);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const DownloadStatus s = status(ids[i]);
      if (run[i]) {
        EXPECT_EQ(s, DownloadStatus::Completed) << "download " << i << ":" << trail;
      } else {
        // Pause all leaves a queue's items queued in their stopped queue.
        const bool resting = s == DownloadStatus::Paused ||
                             (in_queue(i) && !queue_runs && s == DownloadStatus::Queued);
        EXPECT_TRUE(resting) << "download " << i << " is " << to_string(s) << ":" << trail;
      }
    }
  }
  EXPECT_TRUE(power.taken().empty());
}

// A clock the scheduler reads, set by the test.
struct TestClock {
  std::shared_ptr<std::atomic<std::chrono::system_clock::rep>> now =
      std::make_shared<std::atomic<std::chrono::system_clock::rep>>(0);
  void set_local(unsigned hour, unsigned minute) {
    platform::LocalTime t;
    t.year = 2025;
    t.month = 3;
    t.day = 1;
    t.hour = hour;
    t.minute = minute;
    now->store(platform::from_local_time(t).value().time_since_epoch().count());
  }
  std::function<std::chrono::system_clock::time_point()> fn() const {
    return [now = now] {
      return std::chrono::system_clock::time_point(
          std::chrono::system_clock::duration(now->load()));
    };
  }
};

TEST_F(LastRequestTest, AQueueTakesItsActionOnlyAfterItDownloadedSomething) {
  TestClock clock;
  clock.set_local(7, 0);
  ManagerOptions options;
  options.clock = clock.fn();
  start_with("", options);
  server.route("/done.bin", test::serve_file({.content = test::make_content(4096, 1)}));
  server.route("/new.bin", test::serve_file({.content = test::make_content(4096, 2)}));
  const auto done = add("/done.bin", true);
  ASSERT_TRUE(eventually([&] { return status(done) == DownloadStatus::Completed; }));

  const PostAction actions[] = {PostAction::Shutdown, PostAction::Sleep, PostAction::Hibernate,
                                PostAction::Exit};
  // Per action: a queue whose only item is complete, and an empty one, each started by the user
  // (twice) and by its timetable.
  std::vector<std::uint64_t> queues;
  for (const PostAction action : actions) {
    for (const bool empty : {false, true}) {
      Queue q;
      q.name = "nothing to do";
      q.max_concurrent = 1;
      q.schedule.on_complete = action;
      q.schedule.enabled = true;
      q.schedule.start_time = "08:00";
      if (!empty) q.items = {done};
      queues.push_back(manager->save_queue(q).value().id);
    }
  }
  for (const auto id : queues) {
    ASSERT_TRUE(manager->start_queue(id).ok());
    ASSERT_TRUE(manager->start_queue(id).ok());
  }
  clock.set_local(8, 0);
  manager->run_scheduler_pass();
  ASSERT_TRUE(quiet());
  const auto finished = finished_queues();
  EXPECT_EQ(finished.size(), 3 * queues.size());
  for (const auto& f : finished) {
    EXPECT_EQ(f.action, PostAction::None) << "queue " << f.queue_id;
  }
  EXPECT_TRUE(power.taken().empty());

  // One that downloads takes its action, once; started again while it runs, too.
  events.clear();
  const auto q = queues[0];  // shut down when done
  HeldFile held(server, "/held.bin", 4096, 3);
  const auto item = add("/held.bin", false, q);
  ASSERT_TRUE(manager->start_queue(q).ok());
  ASSERT_TRUE(manager->start_queue(q).ok());
  held.release();
  ASSERT_TRUE(events.wait_count("queue_finished", 1));
  EXPECT_EQ(status(item), DownloadStatus::Completed);
  ASSERT_EQ(finished_queues().size(), 1u);
  EXPECT_EQ(finished_queues()[0].action, PostAction::Shutdown);
  ASSERT_TRUE(eventually([&] { return power.taken().size() == 1; }));
  // And the next start, with nothing left to do, none.
  ASSERT_TRUE(manager->start_queue(q).ok());
  ASSERT_TRUE(events.wait_count("queue_finished", 2));
  EXPECT_EQ(finished_queues()[1].action, PostAction::None);
  ASSERT_TRUE(quiet());
  EXPECT_EQ(power.taken().size(), 1u);
}

TEST_F(LastRequestTest, ACheckThatFindsItsDownloadOutOfTheQueueLeavesItAlone) {
  TestClock clock;
  clock.set_local(7, 0);
  ManagerOptions options;
  options.clock = clock.fn();
  start_with("", options);
  server.route("/n.bin",
               test::serve_file({.content = test::make_content(4096, 1), .etag = "\"v1\""}));
  const auto id = add("/n.bin", true);
  ASSERT_TRUE(eventually([&] { return status(id) == DownloadStatus::Completed; }));
  Queue q;
  q.name = "checked";
  q.max_concurrent = 1;
  q.schedule.enabled = true;
  q.schedule.sync_every_min = 1;
  const auto queue_id = manager->save_queue(q).value().id;
  ASSERT_TRUE(manager->set_queue({id}, queue_id).ok());

  // The server's copy changed; the check's probe is held while the queue drops the download.
  auto probe = std::make_shared<test::Gate>();
  auto changed = test::serve_file({.content = test::make_content(4096, 2), .etag = "\"v2\""});
  server.route("/n.bin", [=](const test::Request& r) {
    probe->pass();
    return changed(r);
  });
  const test::OpenAtEnd open_at_end{probe};
  test::LogCapture logs;
  clock.set_local(11, 0);
  manager->run_scheduler_pass();
  probe->wait_until_reached();
  // The queue is saved without it (its record is left as it was).
  Queue edited = queue(queue_id);
  edited.items.clear();
  ASSERT_TRUE(manager->save_queue(edited).ok());
  probe->release();

  const std::string skipped = fmt::format(manager_texts::kSyncSkipped, id);
  ASSERT_TRUE(eventually([&] {
    return logs.contains(log::kManager, skipped) || status(id) != DownloadStatus::Completed;
  }));
  // Queued for no queue, it would never start.
  EXPECT_EQ(status(id), DownloadStatus::Completed);
}

// Ways an item can lose the queue it was queued for.
struct LeftCase {
  const char* name;
  std::function<void(Manager&, std::uint64_t id, std::uint64_t queue)> leave;
};

TEST_F(LastRequestTest, AQueuedItemThatLosesItsQueueIsPausedAndStaysPaused) {
  const LeftCase cases[] = {
      {"its queue is deleted",
       [](Manager& m, std::uint64_t, std::uint64_t q) { ASSERT_TRUE(m.delete_queue(q).ok()); }},
      {"its queue is saved without it",
       [](Manager& m, std::uint64_t id, std::uint64_t q) {
         for (Queue stored : m.queues()) {
           if (stored.id != q) continue;
           std::erase(stored.items, id);
           ASSERT_TRUE(m.save_queue(stored).ok());
         }
       }},
      {"it is taken out of every queue",
       [](Manager& m, std::uint64_t id, std::uint64_t) {
         ASSERT_TRUE(m.set_queue({id}, std::nullopt).ok());
       }},
  };
  // Resumed at start would be the fault: nothing asked these to run.
  start_with(R"("resume_on_start": true)");
  std::vector<std::uint64_t> ids;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fmt::format("/left{}.bin", ++n);
    server.route(path, test::serve_file({.content = test::make_content(4096)}));
    const auto q = new_queue(1);
    const auto id = add(path, false, q);
    ASSERT_EQ(status(id), DownloadStatus::Queued);
    c.leave(*manager, id, q);
    EXPECT_EQ(status(id), DownloadStatus::Paused);
    ids.push_back(id);
  }
  // Added for a queue that is gone meanwhile.
  server.route("/gone.bin", test::serve_file({.content = test::make_content(4096)}));
  const auto gone_queue = new_queue(1);
  ASSERT_TRUE(manager->delete_queue(gone_queue).ok());
  const auto late = add("/gone.bin", false, gone_queue);
  EXPECT_EQ(status(late), DownloadStatus::Paused);
  ids.push_back(late);

  restart();
  EXPECT_EQ(manager->activity().running + manager->activity().waiting, 0u);
  for (const auto id : ids) EXPECT_EQ(status(id), DownloadStatus::Paused) << id;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LastRequestTest, DeletingAQueueLetsItsRunningItemsCompleteAndPausesTheOthers) {
  start_with(R"("resume_on_start": true)");
  HeldFile running(server, "/running.bin", 16 * 1024, 1);
  server.route("/waiting.bin", test::serve_file({.content = test::make_content(4096, 2)}));
  const auto q = new_queue(1, PostAction::Shutdown);
  const auto a = add("/running.bin", false, q);
  const auto b = add("/waiting.bin", false, q);
  ASSERT_TRUE(manager->start_queue(q).ok());
  ASSERT_TRUE(is_active(status(a)));
  ASSERT_EQ(status(b), DownloadStatus::Queued);

  ASSERT_TRUE(manager->delete_queue(q).ok());
  EXPECT_EQ(status(b), DownloadStatus::Paused);
  running.release();
  ASSERT_TRUE(quiet());
  EXPECT_EQ(status(a), DownloadStatus::Completed);
  EXPECT_EQ(status(b), DownloadStatus::Paused);
  // A deleted queue finishes nothing and takes no action.
  EXPECT_TRUE(finished_queues().empty());
  EXPECT_TRUE(power.taken().empty());

  restart();
  EXPECT_EQ(status(b), DownloadStatus::Paused);
  EXPECT_EQ(manager->activity().running, 0u);
  EXPECT_TRUE(server.requests_for("/waiting.bin").empty());
}

TEST_F(LastRequestTest, AQueuedRecordOfNoQueueIsLoadedPaused) {
  // Written by an older version: queued for a queue that is gone, and for a queue that no longer
  // lists it; and one that does, which stays queued for its queue.
  server.route("/x.bin", test::serve_file({.content = test::make_content(4096)}));
  const auto record = [&](int id, int queue) {
    return fmt::format(
        R"({{"id": {}, "url": "{}", "file_name": "x{}.bin", "save_dir": "{}", "category": "General",)"
        R"( "status": "queued", "queue_id": {}, "downloaded": 0, "resumable": true,)"
        R"( "created_at": "2025-03-01T12:00:00Z"}})",
        id, server.url("/x.bin"), id, downloads().string(), queue);
  };
  write_downloads(fmt::format(
      R"({{"next_id": 4, "queues": [{{"id": 1, "name": "Main queue", "max_concurrent": 1,)"
      R"( "items": [3], "running": false, "builtin": true}}], "downloads": [{}, {}, {}]}})",
      record(1, 7), record(2, 1), record(3, 1)));
  start_with(R"("resume_on_start": true)");
  EXPECT_EQ(status(1), DownloadStatus::Paused);
  EXPECT_EQ(status(2), DownloadStatus::Paused);
  EXPECT_EQ(status(3), DownloadStatus::Queued);
  EXPECT_EQ(manager->activity().running, 0u);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vyk
