// Running downloads against a loopback HTTP server: slots and the waiting order, queues with their
// own limit, retries and actions, the restart from scratch, the ticker, saves, shutdown and resume.

#include <fmt/format.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "tests/engine/manager/held_file.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/path_prefix.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using test::HeldFile;
using test::Reply;
using test::Request;

class RunningTest : public LoopbackManagerTest {
 protected:
  RunningTest() : LoopbackManagerTest(5s) {}
  bool completed(std::uint64_t id) {
    return eventually([&] { return status(id) == DownloadStatus::Completed; });
  }
  std::vector<std::uint64_t> completed_order() {
    std::vector<std::uint64_t> ids;
    for (const auto& e : events.events()) {
      if (const auto* c = std::get_if<CompletedEvent>(&e)) ids.push_back(c->download.record.id);
    }
    return ids;
  }
};

TEST_F(RunningTest, WaitingOrderWithOneSlot) {
  start_with(R"("max_concurrent": 1)");
  HeldFile a(server, "/a.bin", 64 * 1024, 1);
  auto b = test::serve_file({.content = test::make_content(64 * 1024, 2)});
  auto c = test::serve_file({.content = test::make_content(64 * 1024, 3)});
  server.route("/b.bin", b);
  server.route("/c.bin", c);
  const auto ida = add("/a.bin", true);
  const auto idb = add("/b.bin", true);
  const auto idc = add("/c.bin", true);
  EXPECT_TRUE(is_active(status(ida)));
  EXPECT_EQ(status(idb), DownloadStatus::Queued);
  EXPECT_EQ(status(idc), DownloadStatus::Queued);
  EXPECT_EQ(manager->activity().waiting, 2u);
  // Starting a waiting download again changes nothing.
  ASSERT_TRUE(manager->start_download(idc).ok());
  EXPECT_EQ(manager->activity().waiting, 2u);

  a.release();
  ASSERT_TRUE(events.wait_count("completed", 3));
  EXPECT_EQ(completed_order(), (std::vector<std::uint64_t>{ida, idb, idc}));
  for (auto [id, seed] : {std::pair{ida, 1u}, {idb, 2u}, {idc, 3u}}) {
    EXPECT_TRUE(read_file(downloads() / get(id).record.file_name) ==
                *test::make_content(64 * 1024, seed));
  }
}

TEST_F(RunningTest, AWaitingDownloadPausedOrRemovedLeavesTheOrderOfTheOthers) {
  start_with(R"("max_concurrent": 1)");
  HeldFile a(server, "/a.bin", 64 * 1024, 1);
  for (const char* path : {"/b.bin", "/c.bin", "/d.bin", "/e.bin"}) {
    server.route(path, test::serve_file({.content = test::make_content(4096)}));
  }
  const auto ida = add("/a.bin", true);
  const auto idb = add("/b.bin", true);
  const auto idc = add("/c.bin", true);
  const auto idd = add("/d.bin", true);
  const auto ide = add("/e.bin", true);
  // c leaves the order and comes back behind e; b goes for good; d is paused and stays so.
  ASSERT_TRUE(manager->pause(idc).ok());
  ASSERT_TRUE(manager->start_download(idc).ok());
  manager->remove({idb}, false);
  ASSERT_TRUE(manager->pause(idd).ok());
  EXPECT_EQ(manager->activity().waiting, 2u);

  a.release();
  ASSERT_TRUE(events.wait_count("completed", 3));
  EXPECT_EQ(completed_order(), (std::vector<std::uint64_t>{ida, ide, idc}));
  EXPECT_TRUE(eventually([&] { return manager->activity().idle(); }));
  EXPECT_EQ(status(idd), DownloadStatus::Paused);
}

TEST_F(RunningTest, RedownloadOfAWaitingDownloadKeepsItsPlace) {
  // b ran before and was paused: the part file at its name is its own.
  write_downloads(fmt::format(
      R"({{"next_id": 2, "queues": [], "downloads": [{{"id": 1, "url": "{}", "file_name": "b.bin",)"
      R"( "save_dir": "{}", "category": "General", "status": "paused", "size": 65536,)"
      R"( "downloaded": 0, "resumable": true, "created_at": "2025-03-01T12:00:00Z",)"
      R"( "segments": [{{"start": 0, "end": 65536, "pos": 0, "durable": 0}}]}}]}})",
      server.url("/b.bin"), downloads().string()));
  write_file(downloads() / "b.bin.vykpart", "left over");
  start_with(R"("max_concurrent": 1)");
  HeldFile a(server, "/a.bin", 64 * 1024, 1);
  server.route("/b.bin", test::serve_file({.content = test::make_content(64 * 1024, 2)}));
  const auto ida = add("/a.bin", true);
  const std::uint64_t idb = 1;
  ASSERT_TRUE(manager->start_download(idb).ok());  // it waits for a's slot
  events.clear();
  ASSERT_TRUE(manager->redownload(idb).ok());
  EXPECT_EQ(status(idb), DownloadStatus::Queued);
  EXPECT_EQ(manager->activity().waiting, 1u);
  EXPECT_FALSE(std::filesystem::exists(downloads() / "b.bin.vykpart"));
  // The forgotten progress is shown at once, not only when the download gets its slot.
  EXPECT_EQ(events.count("list_changed"), 1u);

  a.release();
  ASSERT_TRUE(events.wait_count("completed", 2));
  EXPECT_EQ(completed_order(), (std::vector<std::uint64_t>{ida, idb}));
  EXPECT_TRUE(read_file(downloads() / "b.bin") == *test::make_content(64 * 1024, 2));
}

TEST_F(RunningTest, NoLimitStartsEverythingAtOnce) {
  start_with(R"("max_concurrent": 0)");
  std::vector<HeldFile> files;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 4; ++i) {
    files.push_back(HeldFile(server, fmt::format("/f{}.bin", i), 32 * 1024, i + 1));
    ids.push_back(add(fmt::format("/f{}.bin", i), true));
  }
  EXPECT_EQ(manager->activity().running, 4u);
  EXPECT_EQ(manager->activity().waiting, 0u);
  for (auto& f : files) f.release();
  ASSERT_TRUE(events.wait_count("completed", 4));
}

TEST_F(RunningTest, TwoStartsNeverShareTheLastSlot) {
  start_with(R"("max_concurrent": 1)");
  auto f = HeldFile(server, "/x.bin", 16 * 1024);
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(add("/x.bin", false));
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (const auto id : ids) {
    threads.emplace_back([&, id] {
      while (!go.load()) std::this_thread::yield();
      (void)manager->start_download(id);
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(manager->activity().running, 1u);
  EXPECT_EQ(manager->activity().waiting, ids.size() - 1);
  manager->pause_all();
  f.release();
}

TEST_F(RunningTest, QueueLimitBesideDirectDownloads) {
  start_with(R"("max_concurrent": 1)");
  auto direct = HeldFile(server, "/direct.bin", 32 * 1024, 1);
  auto q1 = HeldFile(server, "/q1.bin", 32 * 1024, 2);
  auto q2 = HeldFile(server, "/q2.bin", 32 * 1024, 3);
  const auto idd = add("/direct.bin", true);
  Queue q;
  q.name = "limit one";
  q.max_concurrent = 0;  // counts as 1
  const auto queue_id = manager->save_queue(q).value().id;
  const auto id1 = add("/q1.bin", false, queue_id);
  const auto id2 = add("/q2.bin", false, queue_id);
  ASSERT_TRUE(manager->start_queue(queue_id).ok());
  // The queue's item runs beside the direct download: it does not count against the setting.
  EXPECT_TRUE(is_active(status(idd)));
  EXPECT_TRUE(is_active(status(id1)));
  EXPECT_EQ(status(id2), DownloadStatus::Queued);
  EXPECT_EQ(manager->activity().running, 2u);

  q1.release();
  ASSERT_TRUE(eventually([&] { return is_active(status(id2)); }))
      << to_string(status(id1)) << " " << to_string(status(id2)) << " "
      << get(id1).record.error.value_or("");
  EXPECT_TRUE(is_active(status(idd)));
  q2.release();
  ASSERT_TRUE(events.wait_count("queue_finished", 1));
  EXPECT_EQ(status(id1), DownloadStatus::Completed);
  EXPECT_EQ(status(id2), DownloadStatus::Completed);
  EXPECT_FALSE(manager->queues().back().running);
  direct.release();
  ASSERT_TRUE(completed(idd));
}

TEST_F(RunningTest, QueueFinishedRunsItsActionAfterSaving) {
  // The stub copies downloads.json as it finds it, so the test sees what was saved before it ran.
  TempDir stubs;
  const auto log = stubs.path() / "systemctl.log";
  write_file(stubs.path() / "systemctl",
             fmt::format("#!/bin/sh\ncp \"{}\" \"{}.state\"\necho \"$@\" > \"{}.tmp\"\n"
                         "mv \"{}.tmp\" \"{}\"\n",
                         (data() / "downloads.json").string(), log.string(), log.string(),
                         log.string(), log.string()));
  std::filesystem::permissions(stubs.path() / "systemctl", std::filesystem::perms::owner_all);
  const test::PathPrefix on_path(stubs.path());

  start_with();
  server.route("/s.bin", test::serve_file({.content = test::make_content(8 * 1024)}));
  Queue q;
  q.name = "then sleep";
  q.max_concurrent = 1;
  q.schedule.on_complete = PostAction::Sleep;
  const auto queue_id = manager->save_queue(q).value().id;
  const auto id = add("/s.bin", false, queue_id);
  test::LogCapture logs;
  ASSERT_TRUE(manager->start_queue(queue_id).ok());
  ASSERT_TRUE(events.wait_count("queue_finished", 1));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(log); }));
  EXPECT_EQ(read_file(log), "suspend\n");
  EXPECT_NE(read_file(log.string() + ".state").find("\"status\": \"completed\""),
            std::string::npos);
  EXPECT_TRUE(logs.contains("vyk_engine::manager",
                            fmt::format("queue {} finished; post action Sleep", queue_id)));
  // queue_finished comes after the download's completed event and before queues_changed.
  const auto types = events.types();
  const auto fin = std::find(types.begin(), types.end(), "queue_finished");
  ASSERT_NE(fin, types.end());
  EXPECT_EQ(*(fin + 1), "queues_changed");
  EXPECT_NE(std::find(types.begin(), fin, "completed"), fin);
  EXPECT_EQ(status(id), DownloadStatus::Completed);
}

TEST_F(RunningTest, QueueRetriesTransientFailuresOnly) {
  start_with();
  server.route("/busy", [](const Request&) { return Reply::status_only(503); });
  Queue q;
  q.name = "retry twice";
  q.max_concurrent = 1;
  q.schedule.retries = 2;
  const auto queue_id = manager->save_queue(q).value().id;
  const auto busy = add("/busy", false, queue_id);
  ASSERT_TRUE(manager->start_queue(queue_id).ok());
  ASSERT_TRUE(events.wait_count("queue_finished", 1));
  EXPECT_EQ(events.count("failed"), 3u);  // the first run and two retries
  EXPECT_EQ(status(busy), DownloadStatus::Failed);
  EXPECT_EQ(get(busy).record.error, "server returned HTTP 503 Service Unavailable");

  events.clear();
  const auto missing = add("/missing", false, queue_id);
  ASSERT_TRUE(manager->set_queue({missing}, queue_id).ok());
  ASSERT_TRUE(manager->set_queue({busy}, std::nullopt).ok());
  ASSERT_TRUE(manager->start_queue(queue_id).ok());
  ASSERT_TRUE(events.wait_count("queue_finished", 1));
  EXPECT_EQ(events.count("failed"), 1u);
  EXPECT_EQ(get(missing).record.error, "server returned HTTP 404 Not Found");

  // A transient failure outside a running queue is not retried.
  events.clear();
  const auto direct = add("/busy", true);
  ASSERT_TRUE(events.wait_count("failed", 1));
  EXPECT_TRUE(eventually([&] { return status(direct) == DownloadStatus::Failed; }));
  EXPECT_EQ(events.count("failed"), 1u);
}

// A paused download whose first 1000 bytes are on disk, validated by an old ETag.
std::string partial_record(std::uint64_t id, const std::string& url, const std::string& dir,
                           std::size_t size, std::uint64_t durable) {
  return fmt::format(
      R"({{"next_id": {}, "queues": [], "downloads": [{{"id": {}, "url": "{}", "file_name": "p.bin",)"
      R"( "save_dir": "{}", "category": "General", "status": "paused", "size": {},)"
      R"( "downloaded": {}, "resumable": true, "etag": "\"old\"", "created_at": "2025-03-01T12:00:00Z",)"
      R"( "segments": [{{"start": 0, "end": {}, "pos": {}, "durable": {}}}]}}]}})",
      id + 1, id, url, dir, size, durable, size, durable, durable);
}

TEST_F(RunningTest, RestartFromScratchWhenTheServerFileChanged) {
  const std::size_t size = 48 * 1024;
  auto content = test::make_content(size, 9);
  server.route("/p.bin", test::serve_file({.content = content}));
  write_downloads(partial_record(1, server.url("/p.bin"), downloads().string(), size, 1000));
  write_file(downloads() / "p.bin.vykpart", std::string(size, 'x'));
  test::LogCapture logs;
  start_with();
  ASSERT_TRUE(manager->start_download(1).ok());
  ASSERT_TRUE(completed(1));
  EXPECT_TRUE(read_file(downloads() / "p.bin") == *content);
  const auto warnings = logs.messages("vyk_engine::job");
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "server file changed; restarting download from scratch"),
            1);
}

TEST_F(RunningTest, ChangedServerFileWithNothingWrittenFails) {
  // The record expects 48 KiB; the server's file is now 40 KiB. Nothing was safely written, so
  // there is nothing to start over from: the download fails at once.
  const std::size_t size = 48 * 1024;
  server.route("/p.bin", test::serve_file({.content = test::make_content(40 * 1024, 9)}));
  write_downloads(partial_record(1, server.url("/p.bin"), downloads().string(), size, 0));
  write_file(downloads() / "p.bin.vykpart", std::string(size, 'x'));
  test::LogCapture logs;
  start_with();
  ASSERT_TRUE(manager->start_download(1).ok());
  ASSERT_TRUE(events.wait_count("failed", 1));
  EXPECT_EQ(get(1).record.error,
            "server does not support resuming this file (or the file changed on the server)");
  EXPECT_FALSE(
      logs.contains("vyk_engine::job", "server file changed; restarting download from scratch"));
}

TEST_F(RunningTest, ChangedServerFileOfTheSameSizeIsNeverSplicedIntoTheOldBytes) {
  // Only the first half is missing; the second half holds the old version's bytes. The server's
  // file changed but kept its size, so the request for byte 0 with If-Range "old" gets the whole
  // new file with 200: taking that for the first half would finish a file made of two versions.
  const std::size_t size = 64 * 1024, half = size / 2;
  const auto old_content = test::make_content(size, 3);
  const auto new_content = test::make_content(size, 4);
  server.route("/p.bin", test::serve_file({.content = new_content, .etag = "\"new\""}));
  write_downloads(fmt::format(
      R"({{"next_id": 2, "queues": [], "downloads": [{{"id": 1, "url": "{}", "file_name": "p.bin",)"
      R"( "save_dir": "{}", "category": "General", "status": "paused", "size": {},)"
      R"( "downloaded": {}, "resumable": true, "etag": "\"old\"", "created_at": "2025-03-01T12:00:00Z",)"
      R"( "segments": [{{"start": 0, "end": {}, "pos": 0, "durable": 0}},)"
      R"( {{"start": {}, "end": {}, "pos": {}, "durable": {}}}]}}]}})",
      server.url("/p.bin"), downloads().string(), size, half, half, half, size, size, size));
  std::string part(half, '\0');
  part += old_content->substr(half);
  write_file(downloads() / "p.bin.vykpart", part);
  test::LogCapture logs;
  start_with();
  ASSERT_TRUE(manager->start_download(1).ok());
  ASSERT_TRUE(completed(1));
  EXPECT_TRUE(read_file(downloads() / "p.bin") == *new_content);
  EXPECT_TRUE(
      logs.contains("vyk_engine::job", "server file changed; restarting download from scratch"));
}

TEST_F(RunningTest, APastedAddressIsStoredWithoutTheUnicodeSpacesAroundIt) {
  // Copied from a web page: no-break spaces before, an ideographic space and a line break after.
  const auto content = test::make_content(8 * 1024, 6);
  server.route("/moved.bin", test::serve_file({.content = content}));
  start_with();
  const std::string pasted = "\u00a0\u00a0" + server.url("/moved.bin") + "\u3000\n";
  struct Case {
    const char* how;
    std::function<std::uint64_t()> give;
  };
  const Case cases[] = {
      {"added",
       [&] {
         auto added = manager->add({.url = pasted});
         EXPECT_TRUE(added.ok()) << added.error().to_string();
         return added.ok() ? added->record.id : 0;
       }},
      {"refreshed",
       [&] {
         const auto id = add("/gone.bin", false);
         EXPECT_TRUE(manager->refresh_address(id, pasted).ok());
         return id;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const auto id = c.give();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(get(id).record.url, server.url("/moved.bin"));
    ASSERT_TRUE(manager->start_download(id).ok());
    ASSERT_TRUE(completed(id));
    EXPECT_TRUE(read_file(downloads() / get(id).record.file_name) == *content);
  }
}

TEST_F(RunningTest, TickerMeasuresASteadyRate) {
  start_with();
  const std::size_t size = 6'000'000;
  server.route("/steady.bin",
               test::serve_file({.content = test::make_content(size), .pace = 1'000'000}));
  const auto id = add("/steady.bin", true);
  // Wait for a report about 2.5 s into the download, then look at the last one.
  ASSERT_TRUE(events.wait(
      [&](const std::vector<EngineEvent>& all) {
        std::size_t progress = 0;
        for (const auto& e : all) progress += std::holds_alternative<ProgressEvent>(e) ? 1 : 0;
        return progress >= 7;
      },
      15s));
  // Every report with the time it arrived. A busy machine delivers the paced bytes late and then
  // all at once, so the speed is held against the rate the reports themselves show over the
  // ticker's window of about three seconds, not against the server's nominal rate.
  const auto all = events.events();
  const auto times = events.times();
  std::vector<std::pair<std::chrono::steady_clock::time_point, DownloadSnapshot>> reports;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (const auto* p = std::get_if<ProgressEvent>(&all[i])) {
      ASSERT_EQ(p->downloads.size(), 1u);
      reports.emplace_back(times[i], p->downloads[0]);
    }
  }
  const DownloadSnapshot& last = reports.back().second;
  const auto window_start = std::find_if(reports.begin(), reports.end(), [&](const auto& r) {
    return reports.back().first - r.first <= 3s;
  });
  ASSERT_LT(window_start - reports.begin(), static_cast<std::ptrdiff_t>(reports.size()) - 1);
  const double observed =
      static_cast<double>(last.record.downloaded - window_start->second.record.downloaded) /
      std::chrono::duration<double>(reports.back().first - window_start->first).count();
  EXPECT_EQ(last.record.id, id);
  EXPECT_NEAR(last.speed, observed, observed / 4) << "server's nominal rate 1000000";
  ASSERT_TRUE(last.eta);
  ASSERT_TRUE(last.record.size);
  const double expected_eta =
      static_cast<double>(*last.record.size - last.record.downloaded) / last.speed;
  EXPECT_NEAR(static_cast<double>(*last.eta), expected_eta, 1.5);
  EXPECT_EQ(last.record.status, DownloadStatus::Downloading);
  EXPECT_EQ(last.connections, 1u);
  ASSERT_TRUE(manager->pause(id).ok());
  ASSERT_TRUE(eventually([&] { return status(id) == DownloadStatus::Paused; }));
  // Nothing runs: no more progress reports.
  const auto before = events.count("progress");
  std::this_thread::sleep_for(1200ms);  // two ticks' worth of time in which no report may come
  EXPECT_EQ(events.count("progress"), before);
}

TEST_F(RunningTest, SavesAtMostOnceASecond) {
  start_with();
  const auto id = add("/never-started.bin", false);
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, data().c_str(), IN_MOVED_TO), 0);
  // Many changes over 2.5 seconds, each one a different state.
  const auto until = std::chrono::steady_clock::now() + 2500ms;
  for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
    ASSERT_TRUE(manager->refresh_address(id, server.url(fmt::format("/v{}", n))).ok());
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(1100ms);  // let the last due save happen
  int saves = 0;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      if (ev->len > 0 && std::string(ev->name) == "downloads.json") ++saves;
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  close(fd);
  // 3.6 s of changes and waiting allow at most four saves (fewer when the disk is slow to flush:
  // the next save is due a second after the last one ended); hundreds of changes led to them.
  EXPECT_GE(saves, 1);
  EXPECT_LE(saves, 4);
}

TEST_F(RunningTest, ShutdownKeepsProgressAndTheNextStartResumesIt) {
  const std::size_t size = 256 * 1024;
  auto content = test::make_content(size, 5);
  std::atomic<bool> hold{true};
  auto file = test::serve_file({.content = content});
  server.route("/big.bin", [&, file](const Request& r) {
    Reply reply = file(r);
    if (hold.load()) reply.stall_after = 100 * 1024;
    return reply;
  });
  start_with(R"("resume_on_start": true)");
  const auto id = add("/big.bin", true);
  ASSERT_TRUE(eventually([&] { return manager->get(id).value().record.downloaded >= 100 * 1024; }));
  // Removing a running download right before the exit must not bring it back.
  server.route("/gone.bin",
               test::serve_file({.content = test::make_content(size, 6), .pace = 10'000}));
  const auto gone = add("/gone.bin", true);
  manager->remove({gone}, true);
  manager->shutdown();
  const std::string saved = read_file(data() / "downloads.json");
  EXPECT_EQ(saved.find("gone.bin"), std::string::npos);
  EXPECT_TRUE(saved.find("\"status\": \"downloading\"") != std::string::npos ||
              saved.find("\"status\": \"connecting\"") != std::string::npos)
      << saved;
  server.release_stalls();
  hold.store(false);
  server.clear_log();

  // The next start makes it paused and, with resume_on_start, starts it again where it stopped.
  events.clear();
  manager.reset();
  start();
  ASSERT_TRUE(completed(id));
  EXPECT_TRUE(read_file(downloads() / get(id).record.file_name) == *content)
      << get(id).record.file_name;
  const auto requests = server.requests_for("/big.bin");
  ASSERT_FALSE(requests.empty());
  const auto range = requests.front().header("Range");
  ASSERT_TRUE(range);
  EXPECT_NE(*range, "bytes=0-") << "the resumed download started over";
  EXPECT_FALSE(manager->get(gone).ok());
}

TEST_F(RunningTest, OperationsOnARunningDownload) {
  start_with();
  HeldFile f(server, "/r.bin", 32 * 1024);
  const auto id = add("/r.bin", true);
  ASSERT_TRUE(is_active(status(id)));
  write_file(downloads() / "r.bin.vykpart", "kept");
  const std::string stop_first = "stop the download first";
  EXPECT_EQ(manager->redownload(id).error().to_string(), stop_first);
  EXPECT_EQ(manager->refresh_address(id, server.url("/other")).error().to_string(), stop_first);
  EXPECT_EQ(manager->move_rename(id, "", "new.bin").error().to_string(), stop_first);
  EXPECT_TRUE(std::filesystem::exists(downloads() / "r.bin.vykpart"));
  // Starting it again changes nothing; pausing ends its task with the status paused.
  ASSERT_TRUE(manager->start_download(id).ok());
  EXPECT_EQ(manager->activity().running, 1u);
  ASSERT_TRUE(manager->pause(id).ok());
  EXPECT_TRUE(eventually([&] { return status(id) == DownloadStatus::Paused; }));
  EXPECT_EQ(manager->activity().running, 0u);
}

TEST_F(RunningTest, RemovedWhileRunningGoesWhenItsTaskEnds) {
  start_with();
  HeldFile f(server, "/gone.bin", 32 * 1024);
  const auto id = add("/gone.bin", true);
  ASSERT_TRUE(is_active(status(id)));
  events.clear();
  manager->remove({id}, true);
  EXPECT_TRUE(eventually([&] { return !manager->get(id).ok(); }));
  EXPECT_FALSE(std::filesystem::exists(downloads() / "gone.bin.vykpart"));
  EXPECT_EQ(events.count("failed"), 0u);
  EXPECT_EQ(events.count("completed"), 0u);
}

TEST_F(RunningTest, RemovedDownloadStaysGoneWhenShutdownOvertakesItsTask) {
  // A job slow to notice its cancellation: the shutdown begins before the task has ended.
  ManagerOptions options;
  options.job = [](JobContext&) -> Result<JobOutcome> {
    std::this_thread::sleep_for(300ms);
    return JobOutcome::Stopped;
  };
  start_with("", options);
  const auto keep = add("/keep.bin", false);
  const auto id = add("/slow.bin", true);
  manager->remove({id}, false);
  manager->shutdown();
  const std::string saved = read_file(data() / "downloads.json");
  EXPECT_EQ(saved.find("slow.bin"), std::string::npos);
  EXPECT_NE(saved.find("keep.bin"), std::string::npos);
  restart();
  EXPECT_FALSE(manager->get(id).ok());
  EXPECT_TRUE(manager->get(keep).ok());
}

TEST_F(RunningTest, ShutdownReturnsOnceTheManagersThreadsHaveEnded) {
  // A receiver slow with a progress report: the ticker is still inside it when the shutdown
  // begins. Once the shutdown has returned, no thread of the Manager may still be in the
  // callback (its owner may destroy what it uses), nor hold the Manager.
  struct Receiver {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;  // guarded by mutex
    std::atomic<bool> inside{false};
  };
  auto receiver = std::make_shared<Receiver>();
  ManagerOptions options;
  options.job = [](JobContext& c) -> Result<JobOutcome> {
    c.transfer.cancel.sleep_for(60s);
    return JobOutcome::Stopped;
  };
  write_settings(R"("resume_on_start": false)");
  auto started = Manager::start(data(), make_event_callback([receiver](EngineEvent e) {
                                  if (!std::holds_alternative<ProgressEvent>(e)) return;
                                  {
                                    std::lock_guard lock(receiver->mutex);
                                    if (receiver->entered) return;
                                    receiver->entered = true;
                                    receiver->inside.store(true);
                                  }
                                  receiver->cv.notify_all();
                                  std::this_thread::sleep_for(500ms);
                                  receiver->inside.store(false);
                                }),
                                options);
  ASSERT_TRUE(started.ok());
  manager = std::move(started).value();
  add("/slow.bin", true);
  {
    std::unique_lock lock(receiver->mutex);
    ASSERT_TRUE(receiver->cv.wait_for(lock, 10s, [&] { return receiver->entered; }));
  }
  manager->shutdown();
  EXPECT_FALSE(receiver->inside.load()) << "the ticker was still reporting";
  const std::weak_ptr<Manager> weak = manager;
  manager.reset();
  EXPECT_TRUE(weak.expired()) << "a task of the Manager still held it";
}

TEST_F(RunningTest, NothingStartsOnceShutdownBegan) {
  start_with();
  server.route("/late.bin", test::serve_file({.content = test::make_content(1024)}));
  const auto id = add("/late.bin", false);
  manager->shutdown();
  EXPECT_TRUE(manager->start_download(id).ok());
  EXPECT_TRUE(manager->start_queue(1).ok());
  manager->pump();
  EXPECT_EQ(manager->activity().running, 0u);
  EXPECT_EQ(status(id), DownloadStatus::Paused);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunningTest, AJobThatThrowsFreesItsSlot) {
  ManagerOptions options;
  options.job = [](JobContext&) -> Result<JobOutcome> { throw std::runtime_error("boom"); };
  start_with(R"("max_concurrent": 1)", options);
  const auto first = add("/a", true);
  const auto second = add("/b", true);
  ASSERT_TRUE(events.wait_count("failed", 2));
  EXPECT_EQ(get(first).record.error, "worker crashed: boom");
  EXPECT_EQ(status(second), DownloadStatus::Failed);
  EXPECT_EQ(manager->activity().running, 0u);
}

TEST_F(RunningTest, SettingsUpdatesKeepTheClientInStep) {
  start_with();
  // Rounds of updates that start together; after each round the client must carry the stored
  // user agent, whichever update came last.
  for (int round = 0; round < 40; ++round) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        Settings s = manager->settings();
        s.user_agent = fmt::format("agent-{}-{}", round, t);
        while (!go.load()) std::this_thread::yield();
        EXPECT_TRUE(manager->update_settings(std::move(s)).ok());
      });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    ASSERT_EQ(manager->client().user_agent(), manager->settings().user_agent) << "round " << round;
  }

  // A refused user agent changes nothing.
  Settings bad = manager->settings();
  const std::string before = bad.user_agent;
  bad.user_agent = "line\nfeed";
  bad.max_concurrent = 9;
  auto r = manager->update_settings(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "the user agent must not hold line breaks or other control characters");
  EXPECT_EQ(manager->settings().user_agent, before);
  EXPECT_NE(manager->settings().max_concurrent, 9u);
}

// A state file written by hand may hold a header that cannot be sent: the download fails at its
// start with what is wrong, and asks the server nothing.
TEST_F(RunningTest, AStoredHeaderThatCannotBeSentFailsTheDownloadAtItsStart) {
  server.route("/f.bin", test::serve_file({.content = test::make_content(1024)}));
  write_downloads(fmt::format(
      R"({{"next_id": 2, "queues": [], "downloads": [{{"id": 1, "url": "{}", "file_name": "f.bin",)"
      R"( "save_dir": "{}", "category": "General", "status": "paused", "downloaded": 0,)"
      R"( "resumable": false, "created_at": "2025-03-01T12:00:00Z",)"
      R"( "headers": [["X-A", "1\r\nX-Injected: 2"]]}}]}})",
      server.url("/f.bin"), downloads().string()));
  start_with();
  ASSERT_TRUE(manager->start_download(1).ok());
  ASSERT_TRUE(eventually([&] { return status(1) == DownloadStatus::Failed; }));
  EXPECT_EQ(get(1).record.error,
            "the request header X-A must not hold line breaks or other control characters");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunningTest, IdsNeverWrap) {
  write_downloads(fmt::format(
      R"({{"next_id": 0, "queues": [], "downloads": [{{"id": {}, "url": "http://h/x", "file_name": "x",)"
      R"( "save_dir": "/tmp", "category": "General", "status": "paused", "downloaded": 0,)"
      R"( "resumable": false, "created_at": "2025-03-01T12:00:00Z"}}]}})",
      UINT64_MAX));
  start_with();
  auto r = manager->add({.url = server.url("/y")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "no download id left");
  EXPECT_EQ(manager->list().size(), 1u);
}

}  // namespace
}  // namespace vyk
