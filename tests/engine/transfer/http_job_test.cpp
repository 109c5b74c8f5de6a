// Whole downloads with the HTTP job against the loopback server: bytes, requests, the record's
// table, the log lines, and every fault a server produces.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/job_texts.h"
#include "engine/transfer/segment_plan.h"
#include "tests/engine/transfer/job_harness.h"
#include "tests/support/content_coding.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_standins.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

extern char** environ;

namespace vyk {
namespace {

using namespace std::chrono_literals;
using test::FileOptions;
using test::JobHarness;
using test::LogCapture;
using test::read_file;
using test::Reply;
using test::Request;
using test::TestHttpServer;

constexpr std::uint64_t KiB = 1024, MiB = 1024 * 1024;
constexpr std::string_view kJob = "vyk_engine::job";

// Ranged requests the server saw for a path, as their Range values.
std::vector<std::string> ranges_seen(const TestHttpServer& server, std::string_view path) {
  std::vector<std::string> out;
  for (const auto& r : server.requests_for(path)) out.push_back(r.header("Range").value_or("none"));
  return out;
}

// The start offsets of the "bytes=a-b" ranges.
std::vector<std::uint64_t> range_starts(const std::vector<std::string>& ranges) {
  std::vector<std::uint64_t> out;
  for (const auto& r : ranges)
    if (r.starts_with("bytes=")) out.push_back(std::stoull(r.substr(6, r.find('-') - 6)));
  return out;
}

void expect_completed(const JobHarness& job, const Result<JobOutcome>& outcome,
                      const std::string& content) {
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_EQ(*outcome, JobOutcome::Done);
  const auto r = job.record();
  EXPECT_EQ(r.status, DownloadStatus::Completed);
  EXPECT_TRUE(r.segments.empty());
  EXPECT_EQ(r.size, content.size());
  EXPECT_EQ(r.downloaded, content.size());
  const auto bytes = read_file(job.final_path());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(*bytes == content) << "downloaded bytes differ from the source";
  EXPECT_FALSE(std::filesystem::exists(job.part_path()));
}

TEST(HttpJob, DownloadsOverSeveralConnectionsWithinTheLimit) {
  struct Case {
    std::uint64_t size, pace;
    std::uint32_t limit;
    std::size_t more_in_flight_than;
  };
  for (const auto& c : {Case{6 * MiB + 12345, 6 * MiB, 6, 1}, Case{24 * MiB, 2 * MiB, 64, 8}}) {
    SCOPED_TRACE(testing::Message() << c.limit << " connections");
    TestHttpServer server;
    const auto content = test::make_content(c.size);
    server.route("/f", test::serve_file({.content = content, .pace = c.pace}));
    JobHarness job(server.url("/f"));
    job.context.transfer.stats->connection_limit = c.limit;
    expect_completed(job, job.run(), *content);

    EXPECT_GT(server.max_in_flight(), c.more_in_flight_than);
    EXPECT_LE(server.max_in_flight(), c.limit);
    const auto seen = server.requests_for("/f");
    EXPECT_EQ(seen.front().header("Range"), "bytes=0-");  // the probe
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].header("If-Range"), "\"vyk-test-1\"");
      EXPECT_EQ(seen[i].header("Accept-Encoding"), "identity");
      // No request asks for more than a 32 MiB window or beyond the file.
      const auto range = seen[i].header("Range").value();
      const auto dash = range.find('-');
      const auto first = std::stoull(range.substr(6, dash - 6));
      const auto last = std::stoull(range.substr(dash + 1));
      EXPECT_LE(last - first + 1, 32 * MiB);
      EXPECT_LT(last, content->size());
    }
    EXPECT_EQ(job.context.transfer.stats->bytes.load(), content->size());
    EXPECT_GT(job.saves.load(), 0);
  }
}

// Connections pour their bodies while there is no limit; a limit set meanwhile takes hold from
// their next pieces: what arrives after it stays within the limit's rate and its bucket, less
// only a piece each connection was already taking, and the file is whole.
TEST(HttpJob, ALimitSetWhileRunningHoldsFromTheNextPieces) {
  constexpr std::uint32_t kConnections = 4;
  constexpr std::uint64_t kRate = 1 * MiB;
  TestHttpServer server;
  const auto content = test::make_content(3 * MiB);
  server.route("/f", test::serve_file({.content = content, .pace = 2 * MiB}));
  JobHarness job(server.url("/f"));
  job.context.transfer.stats->connection_limit = kConnections;
  std::optional<Result<JobOutcome>> outcome;
  std::thread runner([&] { outcome = job.run(); });
  const auto give_up = SteadyClock::now() + 60s;
  while (job.context.transfer.stats->bytes.load() < 512 * KiB && SteadyClock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  job.context.transfer.limiter->set_rate(kRate);
  const auto before = job.context.transfer.stats->bytes.load();
  const auto limited_from = SteadyClock::now();
  runner.join();
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - limited_from).count();
  const std::uint64_t after = job.context.transfer.stats->bytes.load() - before;
  const double allowed = kRate * seconds + kRate / 4.0 + kConnections * 128.0 * KiB;
  EXPECT_LE(static_cast<double>(after), allowed) << after << " bytes in " << seconds << " s";
  ASSERT_TRUE(outcome.has_value());
  expect_completed(job, *outcome, *content);
}

// Bytes that each of the client's loop threads passed to write calls, by thread id: the kernel's
// own count, which covers every file write and no socket send.
std::map<std::string, std::uint64_t> loop_thread_writes() {
  std::map<std::string, std::uint64_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "vyk-http-loop") continue;
    std::ifstream io(task.path() / "io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
      if (key == "wchar:") out[task.path().filename().string()] = value;
  }
  return out;
}

// A loop serves many connections: one write there that waits for a slow disk holds all of them,
// and their read timeouts count the wait as their servers' silence. So the part file is written
// by each connection's own thread, whether the body is poured or read through a limit.
TEST(HttpJob, TheClientsLoopsNeverWriteThePartFile) {
  struct Case {
    const char* what;
    std::uint64_t limit;
  };
  for (const Case c : {Case{"poured", 0}, Case{"read through a limit", 64 * MiB}}) {
    SCOPED_TRACE(c.what);
    TestHttpServer server;
    const auto content = test::make_content(16 * MiB);
    server.route("/f", test::serve_file({.content = content}));
    JobHarness job(server.url("/f"));
    job.context.transfer.stats->connection_limit = 8;
    job.context.transfer.limiter->set_rate(c.limit);
    const auto before = loop_thread_writes();
    expect_completed(job, job.run(), *content);
    std::uint64_t written = 0;
    for (const auto& [thread, count] : loop_thread_writes()) {
      const auto it = before.find(thread);
      written += it != before.end() && count >= it->second ? count - it->second : count;
    }
    // A loop writes a few bytes to wake another now and then; none of the file's.
    EXPECT_LT(written, content->size() / 64);
  }
}

TEST(HttpJob, AServerWithoutRangesGetsOneConnection) {
  TestHttpServer server;
  const auto content = test::make_content(2 * MiB);
  server.route(
      "/f",
      test::serve_file(
          {.content = content, .ranges = false, .accept_ranges = std::nullopt, .pace = 8 * MiB}));
  JobHarness job(server.url("/f"));
  expect_completed(job, job.run(), *content);
  EXPECT_EQ(server.requests_for("/f").size(), 1u);  // the probe's response carried it all
  EXPECT_EQ(server.max_in_flight(), 1u);
}

TEST(HttpJob, UnknownSizesAndEmptyFilesComplete) {
  TestHttpServer server;
  const auto content = test::make_content(300 * KiB);
  const auto empty = std::make_shared<const std::string>();
  server.route("/chunked", test::serve_file({.content = content, .chunked = true}));
  server.route("/empty-200", test::serve_file({.content = empty, .ranges = false}));
  server.route("/empty-416", test::serve_file({.content = empty}));  // refuses "bytes=0-"
  for (const auto& [path, body] : {std::pair{"/chunked", content}, std::pair{"/empty-200", empty},
                                   std::pair{"/empty-416", empty}}) {
    JobHarness job(server.url(path));
    expect_completed(job, job.run(), *body);
  }
}

TEST(HttpJob, ResumesFromDurableOffsetsWithoutAProbe) {
  TestHttpServer server;
  const auto content = test::make_content(2 * MiB);
  server.route("/f", test::serve_file({.content = content}));
  JobHarness job(server.url("/f"));
  job.context.transfer.stats->connection_limit = 1;
  // What a paused run left: bytes up to `durable` are on disk, the rest of the file is garbage.
  const std::vector<Segment> table = {
      {.start = 0, .end = MiB, .pos = 700 * KiB, .durable = 300 * KiB},
      {.start = MiB, .end = 2 * MiB, .pos = 2 * MiB, .durable = 2 * MiB},
  };
  std::string on_disk(content->size(), '\x55');
  on_disk.replace(0, 300 * KiB, content->substr(0, 300 * KiB));
  on_disk.replace(MiB, MiB, content->substr(MiB, MiB));
  job.edit([&](DownloadRecord& r) {
    r.final_url = server.url("/f");
    r.size = content->size();
    r.resumable = true;
    r.etag = "\"vyk-test-1\"";
    r.segments = table;
  });
  std::filesystem::create_directories(job.record().save_dir);
  test::write_file(job.part_path(), on_disk);

  expect_completed(job, job.run(), *content);
  const auto ranges = ranges_seen(server, "/f");
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=307200-1048575"});
}

TEST(HttpJob, OneConnectionAsksInWindowsOf32MiB) {
  TestHttpServer server;
  const auto content = test::make_content(33 * MiB);
  server.route("/f", test::serve_file({.content = content}));
  LogCapture logs;
  JobHarness job(server.url("/f"));
  job.context.transfer.stats->connection_limit = 1;
  job.edit([&](DownloadRecord& r) {
    r.size = content->size();
    r.resumable = true;
    r.etag = "\"vyk-test-1\"";
    r.segments = {{.start = 0, .end = content->size()}};
  });
  std::filesystem::create_directories(job.record().save_dir);
  {
    auto part = FileHandle::create_empty(job.part_path()).value();
    ASSERT_TRUE(part.set_len(content->size()).ok());
  }
  expect_completed(job, job.run(), *content);
  EXPECT_EQ(ranges_seen(server, "/f"),
            (std::vector<std::string>{"bytes=0-33554431", "bytes=33554432-34603007"}));
  EXPECT_EQ(server.connections_accepted(), 1u);  // one connection served every window
  EXPECT_TRUE(logs.messages(kJob).empty());      // and no retry was counted
}

// A server that hands a file out in slices: every answer carries at most 1 MiB and says so in
// its Content-Range. Each slice is progress, not a failure: the download goes on from its end at
// once, counts no retry, and completes with one retry allowed.
TEST(HttpJob, AServerThatHandsOutSlicesIsFollowedToTheEnd) {
  constexpr std::uint64_t kSlice = MiB;
  const auto content = test::make_content(8'000'000);
  const auto file = test::serve_file({.content = content});
  for (const std::uint32_t connections : {1u, 4u}) {
    SCOPED_TRACE(testing::Message() << connections << " connections");
    TestHttpServer server;
    server.route("/f", [&](const Request& r) {
      Reply reply = file(r);
      if (reply.status == 206 && reply.body_length() > kSlice) {
        reply.length = kSlice;
        reply.set_header("Content-Range", fmt::format("bytes {}-{}/{}", reply.offset,
                                                      reply.offset + kSlice - 1, content->size()));
      }
      return reply;
    });
    LogCapture logs;
    JobHarness job(server.url("/f"));
    job.context.transfer.max_retries = 1;
    job.context.transfer.stats->connection_limit = connections;
    expect_completed(job, job.run(), *content);
    EXPECT_TRUE(logs.messages(kJob).empty()) << "retried: " << logs.messages(kJob).front();
    if (connections == 1) {
      EXPECT_EQ(server.requests_for("/f").size(), 8u);  // 7 slices of 1 MiB and the rest
      EXPECT_EQ(server.connections_accepted(), 1u);
    }
  }
}

TEST(HttpJob, AServerThatSendsMoreThanAskedStillGivesTheRightBytes) {
  TestHttpServer server;
  const auto content = test::make_content(3 * MiB);
  const auto file = test::serve_file({.content = content, .pace = 8 * MiB});
  server.route("/f", [&](const Request& r) {
    Reply reply = file(r);
    if (reply.status == 206 && r.header("If-Range")) {
      // Everything from the asked start to the end of the file, whatever end was asked.
      reply.length.reset();
      reply.set_header("Content-Range", "bytes " + std::to_string(reply.offset) + "-" +
                                            std::to_string(content->size() - 1) + "/" +
                                            std::to_string(content->size()));
    }
    return reply;
  });
  JobHarness job(server.url("/f"));
  job.context.transfer.stats->connection_limit = 4;
  expect_completed(job, job.run(), *content);
}

TEST(HttpJob, AHugeReadTimeoutIsNoDeadlineAtAll) {
  TestHttpServer server;
  const auto content = test::make_content(MiB);
  server.route("/f", test::serve_file({.content = content}));
  JobHarness job(server.url("/f"));
  job.context.transfer.read_timeout = read_timeout_from_secs(UINT64_MAX);
  expect_completed(job, job.run(), *content);
}

TEST(HttpJob, CancellingDuringARetryWaitEndsAtOnce) {
  struct Case {
    const char* name;
    test::Handler handler;
  } cases[] = {
      {"probe", [](const Request&) { return Reply::text(503, "busy"); }},
      {"worker",
       [content = test::make_content(MiB)](const Request& r) {
         Reply reply = test::serve_file({.content = content})(r);
         reply.close_after = 1000;
         return reply;
       }},
  };
  for (const auto& c : cases) {
    TestHttpServer server;
    server.route("/f", c.handler);
    JobHarness job(server.url("/f"));
    job.context.transfer.max_retries = 10;
    job.context.transfer.stats->connection_limit = 1;
    // Let the wait grow to 2 s (the second retry), then cancel during it.
    SteadyClock::time_point cancelled_at;
    std::thread canceller([&] {
      const auto deadline = SteadyClock::now() + 10s;
      while (server.requests_for("/f").size() < 2 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      while (job.context.transfer.stats->retrying.load() == 0 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      cancelled_at = SteadyClock::now();
      job.context.transfer.cancel.cancel();
    });
    const auto outcome = job.run();
    const auto ended = SteadyClock::now();
    canceller.join();
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().to_string();
    EXPECT_EQ(*outcome, JobOutcome::Stopped) << c.name;
    EXPECT_EQ(job.context.transfer.stats->retrying.load(), 0u) << c.name;
    // Two requests in: the second wait is 2 s long, and the job did not sit it out.
    EXPECT_EQ(server.requests_for("/f").size(), 2u) << c.name;
    EXPECT_LT(ended - cancelled_at, 1s) << c.name;
  }
}

TEST(HttpJob, AnUntrustworthyResumeStartsOverWithAProbe) {
  const auto content = test::make_content(MiB);
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::optional<std::uint64_t> part_length;  // none: no part file
  } cases[] = {
      {"part file missing", {{.start = 0, .end = MiB, .pos = 10, .durable = 10}}, std::nullopt},
      {"part file of another length", {{.start = 0, .end = MiB, .pos = 10, .durable = 10}}, 100},
      {"segment beyond the file", {{.start = 0, .end = 2 * MiB, .pos = 10, .durable = 10}}, MiB},
      {"durable beyond pos", {{.start = 0, .end = MiB, .pos = 10, .durable = 20}}, MiB},
      {"overlapping segments",
       {{.start = 0, .end = 600 * KiB, .pos = 0, .durable = 0},
        {.start = 500 * KiB, .end = MiB, .pos = 500 * KiB, .durable = 500 * KiB}},
       MiB},
      {"a gap that was never fetched",
       {{.start = 0, .end = 400 * KiB, .pos = 400 * KiB, .durable = 400 * KiB},
        {.start = 600 * KiB, .end = MiB, .pos = MiB, .durable = MiB}},
       MiB},
  };
  for (const auto& c : cases) {
    TestHttpServer server;
    server.route("/f", test::serve_file({.content = content}));
    JobHarness job(server.url("/f"));
    job.edit([&](DownloadRecord& r) {
      r.size = content->size();
      r.resumable = true;
      r.segments = c.segments;
    });
    std::filesystem::create_directories(job.record().save_dir);
    if (c.part_length) test::write_file(job.part_path(), std::string(*c.part_length, '\x55'));
    expect_completed(job, job.run(), *content);
    EXPECT_EQ(ranges_seen(server, "/f").front(), "bytes=0-") << c.name;
  }
}

TEST(HttpJob, ResumeAfterAKilledProcessContinuesFromTheDurableOffsets) {
  TestHttpServer server;
  const auto content = test::make_content(32 * MiB);
  server.route("/f", test::serve_file({.content = content, .pace = MiB}));
  test::TempDir dir;
  const auto save_dir = dir.path() / "downloads";
  const auto state = dir.path() / "state";
  const std::string url = server.url("/f");
  const std::string save = save_dir.string(), state_path = state.string();
  std::vector<const char*> argv = {VYK_JOB_RUNNER,     url.c_str(), save.c_str(), "f.bin",
                                   state_path.c_str(), "4",         nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, VYK_JOB_RUNNER, nullptr, nullptr, const_cast<char**>(argv.data()),
                          environ),
            0);

  // Wait until the runner has saved a table with durable progress in every range it started.
  struct Saved {
    std::vector<Segment> segments;
    std::string etag;
    std::uint64_t size = 0;
  } saved;
  auto read_state = [&]() -> std::optional<Saved> {
    std::ifstream in(state);
    if (!in) return std::nullopt;
    Saved s;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      if (key == "segment") {
        Segment seg;
        fields >> seg.start >> seg.end >> seg.pos >> seg.durable;
        s.segments.push_back(seg);
      } else if (key == "etag") {
        fields >> s.etag;
      } else if (key == "size") {
        fields >> s.size;
      }
    }
    return s;
  };
  const auto deadline = SteadyClock::now() + 20s;
  bool ready = false;
  while (!ready && SteadyClock::now() < deadline) {
    if (auto s = read_state(); s && s->segments.size() >= 3) {
      std::uint64_t durable = 0;
      for (const auto& seg : s->segments) durable += seg.durable - seg.start;
      ready = durable >= 2 * MiB && durable < content->size() / 2;
      if (ready) saved = *s;
    }
    if (!ready) std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(ready) << "the runner never saved progress: "
                     << read_file(state).value_or("(no state file)");
  // The state file may have been rewritten between our read and the kill; the last one counts.
  saved = read_state().value();

  server.clear_log();
  server.route("/f", test::serve_file({.content = content}));
  JobHarness job(url, "f.bin");
  job.context.transfer.stats->connection_limit = 4;
  job.edit([&](DownloadRecord& r) {
    r.save_dir = save;
    r.final_url = url;
    r.size = saved.size;
    r.resumable = true;
    r.etag = saved.etag;
    r.segments = saved.segments;
  });
  expect_completed(job, job.run(), *content);

  // No probe: the first request of every unfinished range starts exactly at its durable offset.
  const auto ranges = ranges_seen(server, "/f");
  const auto starts = range_starts(ranges);
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=0-"), 0);
  for (const auto& seg : saved.segments) {
    if (seg.durable >= seg.end) continue;
    EXPECT_NE(std::find(starts.begin(), starts.end(), seg.durable), starts.end())
        << "no request from durable offset " << seg.durable;
  }
}

TEST(HttpJob, RetriesAFailingProbeWithBackoffThenGivesUp) {
  TestHttpServer server;
  server.route("/busy", [](const Request&) { return Reply::text(503, "busy"); });
  LogCapture logs;
  JobHarness job(server.url("/busy"));
  job.context.transfer.max_retries = 2;
  const auto outcome = job.run();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().to_string(), "server returned HTTP 503 Service Unavailable");
  EXPECT_EQ(server.requests_for("/busy").size(), 3u);
  EXPECT_EQ(
      logs.messages(kJob),
      (std::vector<std::string>{
          "first connection failed (server returned HTTP 503 Service Unavailable); retry 1 in 1s",
          "first connection failed (server returned HTTP 503 Service Unavailable); retry 2 in "
          "2s"}));
  EXPECT_FALSE(std::filesystem::exists(job.part_path()));
}

TEST(HttpJob, AConnectionThatStallsOrClosesEarlyIsRetriedFromWhereItStood) {
  struct Case {
    const char* name;
    std::function<void(Reply&)> fault;
    std::uint64_t kept;  // bytes the faulty response delivers before its fault
    const char* log;
  } cases[] = {
      {"stall", [](Reply& r) { r.stall_after = 200 * KiB; }, 200 * KiB,
       "connection error (no data received for too long); retry 1 in 1s"},
      {"close", [](Reply& r) { r.close_after = 200 * KiB; }, 200 * KiB,
       "connection error (server closed the connection early); retry 1 in 1s"},
      {"wrong start", [](Reply& r) { r.set_header("Content-Range", "bytes 1-2/1048576"); }, 0,
       "connection error (server returned a different byte range than requested); retry 1 in 1s"},
  };
  for (const auto& c : cases) {
    TestHttpServer server;
    const auto content = test::make_content(MiB);
    const auto file = test::serve_file({.content = content, .pace = 2 * MiB});
    std::atomic<int> ranged{0};
    std::atomic<std::uint64_t> faulted{0};  // where the failing request started
    server.route("/f", [&](const Request& r) {
      Reply reply = file(r);
      // The first ranged request (the second connection's) fails; the probe's response is fine.
      if (r.header("If-Range") && ranged++ == 0) {
        faulted = range_starts({r.header("Range").value()}).at(0);
        c.fault(reply);
      }
      return reply;
    });
    LogCapture logs;
    JobHarness job(server.url("/f"));
    // The healthy connections, the probe's included, wait as long as the stalled one: long
    // enough for a busy machine, or a late probe head shows as one more retry in the log.
    job.context.transfer.read_timeout = 5s;
    job.context.transfer.stats->connection_limit = 2;
    expect_completed(job, job.run(), *content);
    EXPECT_EQ(logs.messages(kJob), std::vector<std::string>{c.log}) << c.name;
    // The retry asks again from where that connection stood, not from its range's start. The
    // other connection's requests may come in between (it takes over part of the faulty range).
    auto starts = range_starts(ranges_seen(server, "/f"));
    const auto fault = std::find(starts.begin(), starts.end(), faulted.load());
    ASSERT_NE(fault, starts.end()) << c.name;
    starts.erase(starts.begin(), fault + 1);  // what came after the failing request
    EXPECT_NE(std::find(starts.begin(), starts.end(), faulted + c.kept), starts.end())
        << c.name << ": no request from " << faulted + c.kept;
    if (c.kept > 0) {
      EXPECT_EQ(std::find(starts.begin(), starts.end(), faulted.load()), starts.end()) << c.name;
    }
    server.release_stalls();
  }
}

TEST(HttpJob, WithoutRetriesTheFirstTransientFailureEndsTheDownload) {
  TestHttpServer server;
  const auto content = test::make_content(MiB);
  server.route("/f", [&](const Request& r) {
    Reply reply = test::serve_file({.content = content})(r);
    reply.stall_after = 100 * KiB;
    return reply;
  });
  JobHarness job(server.url("/f"));
  job.context.transfer.max_retries = 0;
  job.context.transfer.read_timeout = 1s;
  job.context.transfer.stats->connection_limit = 1;
  const auto outcome = job.run();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().to_string(), "no data received for too long");
  // The table keeps what reached the disk.
  const auto r = job.record();
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].durable, 100 * KiB);
  server.release_stalls();
}

TEST(HttpJob, WithoutRangesARetryStartsFromTheFirstByte) {
  TestHttpServer server;
  const auto content = test::make_content(MiB);
  std::atomic<int> n{0};
  server.route("/f", [&](const Request& r) {
    Reply reply =
        test::serve_file({.content = content, .ranges = false, .accept_ranges = std::nullopt})(r);
    if (n++ == 0) reply.close_after = 300 * KiB;
    return reply;
  });
  LogCapture logs;
  JobHarness job(server.url("/f"));
  expect_completed(job, job.run(), *content);
  EXPECT_EQ(ranges_seen(server, "/f"), (std::vector<std::string>{"bytes=0-", "bytes=0-"}));
  EXPECT_TRUE(
      logs.contains(kJob, "connection error (server closed the connection early); retry 1 in 1s"));
}

// Once a download runs with all the connections it may have, its job stops looking for more;
// a limit raised meanwhile (the settings changed) must still bring more connections.
TEST(HttpJob, ALimitRaisedWhileRunningAddsConnections) {
  TestHttpServer server;
  const auto content = test::make_content(8 * MiB);
  server.route("/f", test::serve_file({.content = content, .pace = MiB}));
  JobHarness job(server.url("/f"));
  auto& stats = *job.context.transfer.stats;
  stats.connection_limit = 2;
  std::atomic<bool> ended{false};
  std::uint32_t before_raise = 0;
  std::thread raiser([&] {
    // Two connections stream, and the job has had time to find it can add no third.
    while (!ended && (stats.active.load() < 2 || stats.bytes.load() < MiB))
      std::this_thread::sleep_for(5ms);
    before_raise = server.max_in_flight();
    stats.connection_limit = 5;
  });
  const auto outcome = job.run();
  ended = true;
  raiser.join();
  expect_completed(job, outcome, *content);
  EXPECT_EQ(before_raise, 2u);
  EXPECT_GT(server.max_in_flight(), 2u);
  EXPECT_LE(server.max_in_flight(), 5u);
}

TEST(HttpJob, ThrottlingTakesConnectionsBack) {
  for (const int status : {429, 503}) {
    TestHttpServer server;
    const auto content = test::make_content(4 * MiB);
    // Slow enough that a fourth connection (one per grow tick) meets three still streaming, even
    // on a busy machine.
    server.route("/f",
                 test::overloaded(test::serve_file({.content = content, .pace = MiB}), 3, status));
    LogCapture logs;
    JobHarness job(server.url("/f"));
    job.context.transfer.stats->connection_limit = 6;
    expect_completed(job, job.run(), *content);
    EXPECT_LE(job.context.transfer.stats->connection_limit.load(), 3u) << status;
    const auto lines = logs.messages(kJob);
    const bool throttled = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("server throttled; connections reduced to ");
    });
    EXPECT_TRUE(throttled) << status;
  }
}

TEST(HttpJob, AFileThatChangedOnTheServerIsNeverSpliced) {
  // Before the server, which the route below uses it from: the server's threads end first.
  const auto content = test::make_content(2 * MiB);
  const auto file = test::serve_file({.content = content, .pace = 4 * MiB});
  TestHttpServer server;
  server.route("/f", [&](const Request& r) {
    Reply reply = file(r);
    if (r.header("If-Range")) {
      // Every later range says the file has another length now.
      const auto range = r.header("Range").value();
      reply.set_header("Content-Range", "bytes " + range.substr(6) + "/" + std::to_string(3 * MiB));
    }
    return reply;
  });
  JobHarness job(server.url("/f"));
  job.context.transfer.stats->connection_limit = 4;
  const auto outcome = job.run();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().to_string(),
            "server does not support resuming this file (or the file changed on the server)");
  EXPECT_FALSE(std::filesystem::exists(job.final_path()));
}

// A server that ignores If-Range and answers every later range with another version of the file
// (the same length, so only the validators tell): each lie ends the download as a changed file,
// never as a completed file of mixed bytes.
TEST(HttpJob, ARangeOfAnotherVersionIsAChangedFileWhateverTheServerSays) {
  constexpr const char* kDate = "Wed, 21 Oct 2015 07:28:00 GMT";
  constexpr const char* kLaterDate = "Thu, 22 Oct 2015 07:28:00 GMT";
  struct Case {
    const char* name;
    std::optional<std::string> etag, last_modified;  // of the first answer
    std::function<void(Reply&)> lie;                 // made to every later range
  } cases[] = {
      {"another strong ETag", "\"A\"", kDate, [](Reply& r) { r.set_header("ETag", "\"B\""); }},
      {"the weak form of the strong ETag", "\"A\"", kDate,
       [](Reply& r) { r.set_header("ETag", "W/\"A\""); }},
      {"no ETag where a strong one was", "\"A\"", kDate, [](Reply& r) { r.remove_header("ETag"); }},
      {"another weak ETag", "W/\"A\"", kDate, [](Reply& r) { r.set_header("ETag", "W/\"B\""); }},
      {"another Last-Modified beside a weak ETag", "W/\"A\"", kDate,
       [&](Reply& r) { r.set_header("Last-Modified", kLaterDate); }},
      {"another Last-Modified without an ETag", std::nullopt, kDate,
       [&](Reply& r) { r.set_header("Last-Modified", kLaterDate); }},
      {"no Last-Modified where one was", std::nullopt, kDate,
       [](Reply& r) { r.remove_header("Last-Modified"); }},
      {"another total", "\"A\"", kDate,
       [](Reply& r) {
         for (auto& [name, value] : r.headers)
           if (name == "Content-Range")
             value = value.substr(0, value.find('/') + 1) + std::to_string(3 * MiB);
       }},
  };
  const auto first = test::make_content(2 * MiB, 1);
  const auto second = test::make_content(2 * MiB, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto old_file = test::serve_file(
        {.content = first, .etag = c.etag, .last_modified = c.last_modified, .pace = 4 * MiB});
    const auto new_file =
        test::serve_file({.content = second, .etag = c.etag, .last_modified = c.last_modified});
    std::atomic<int> lies{0};
    TestHttpServer server;
    server.route("/f", [&](const Request& r) {
      if (!r.header("If-Range") && r.header("Range") == "bytes=0-") return old_file(r);
      Request ignored = r;  // the server does not look at If-Range
      std::erase_if(ignored.headers,
                    [](const auto& h) { return ascii_iequals(h.first, "If-Range"); });
      Reply reply = new_file(ignored);
      c.lie(reply);
      ++lies;
      return reply;
    });
    JobHarness job(server.url("/f"));
    job.context.transfer.stats->connection_limit = 4;
    const auto outcome = job.run();
    ASSERT_GT(lies.load(), 0);
    if (outcome.ok()) {
      ADD_FAILURE() << "completed with bytes of two versions";
      continue;
    }
    EXPECT_EQ(outcome.error().to_string(),
              "server does not support resuming this file (or the file changed on the server)");
    EXPECT_FALSE(std::filesystem::exists(job.final_path()));
    EXPECT_NE(job.record().status, DownloadStatus::Completed);
  }
}

// A head too large or a redirect loop is the server's doing and comes again on every try: the
// download fails at once with a text that says what is wrong, whether the first request meets it
// or a later range.
TEST(HttpJob, HugeHeadsAndRedirectLoopsFailAtOnce) {
  const std::string too_large = "the server's response headers are too large";
  const std::string loop = "the server redirects more than 16 times in a row";
  struct Fault {
    const char* name;
    std::function<Reply()> reply;
    const std::string& text;
  } faults[] = {
      {"a header line of 10 MB",
       [] { return Reply::text(200, "x").set_header("X-Big", std::string(10 * MiB, 'a')); },
       too_large},
      {"a head of 400 KB in lines of 10 KB",
       [] {
         Reply r = Reply::text(200, "x");
         for (int i = 0; i < 40; ++i)
           r.set_header("X-H" + std::to_string(i), std::string(10 * KiB, 'b'));
         return r;
       },
       too_large},
      {"a redirect loop", [] { return Reply::redirect("/loop"); }, loop},
  };
  const auto content = test::make_content(2 * MiB);
  const auto file = test::serve_file({.content = content, .pace = 4 * MiB});
  for (const auto& fault : faults) {
    for (const bool at_probe : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << fault.name << (at_probe ? " at the probe" : " at a range"));
      TestHttpServer server;
      server.route("/loop", [](const Request&) { return Reply::redirect("/loop"); });
      server.route("/f", [&](const Request& r) {
        if (at_probe || r.header("If-Range")) return fault.reply();
        return file(r);
      });
      LogCapture logs;
      JobHarness job(server.url("/f"));
      job.context.transfer.stats->connection_limit = 4;
      job.context.transfer.max_retries = 5;
      const auto outcome = job.run();
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().to_string(), fault.text);
      EXPECT_FALSE(outcome.error().is_transient());
      EXPECT_TRUE(logs.messages(kJob).empty()) << "retried: " << logs.messages(kJob).front();
      if (at_probe) {
        EXPECT_EQ(server.requests_for("/f").size(), 1u);
      }
      EXPECT_FALSE(std::filesystem::exists(job.final_path()));
    }
  }
}

// A certificate that is not trusted, or a proxy that refuses the tunnel, answers the same on every
// try: the download fails at once, with a text that says which, and nothing is retried. A valid
// certificate the client trusts downloads, so the setup itself is sound.
TEST(HttpJob, UntrustedCertificatesAndAProxysRefusalFailAtOnce) {
  const test::TempDir certs;
  const test::TestCertificate valid(certs.path(), {.file_stem = "valid"});
  const test::TestCertificate expired(
      certs.path(), {.valid_from = -48h, .valid_until = -24h, .file_stem = "expired"});
  const test::TestCertificate elsewhere(
      certs.path(), {.names = "DNS:elsewhere.invalid", .file_stem = "elsewhere"});
  TestHttpServer proxy;
  proxy.route("127.0.0.1:9", [](const Request&) { return Reply::status_only(407); });
  proxy.route("http://127.0.0.1:9/f", [](const Request&) { return Reply::status_only(407); });
  const std::string proxy_url = fmt::format("http://127.0.0.1:{}", proxy.port());
  const std::string content = "the file";

  struct Case {
    const char* name;
    const test::TestCertificate* served;   // none: the address goes through the proxy
    const test::TestCertificate* trusted;  // none: the system's authorities
    std::string text;                      // the error's text begins with it; empty: completes
  } cases[] = {
      {"valid and trusted", &valid, &valid, ""},
      {"self-signed", &valid, nullptr,
       "the server's certificate is not trusted (SSL certificate problem: self-signed"},
      {"expired", &expired, &expired,
       "the server's certificate is not trusted (SSL certificate problem: certificate has "
       "expired)"},
      {"for another host", &elsewhere, &elsewhere, "the server's certificate is not trusted (SSL"},
      {"https through a proxy that wants credentials", nullptr, nullptr,
       "the proxy returned HTTP 407 Proxy Authentication Required"},
      {"http through that proxy", nullptr, nullptr,
       "server returned HTTP 407 Proxy Authentication Required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::StandInServer> server;
    std::string url;
    if (c.served) {
      server.emplace(*c.served);
      server->server().Get("/f", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(content, "application/octet-stream");
      });
      url = server->url("/f");
    } else {
      url = std::string(std::string_view(c.name).starts_with("https") ? "https" : "http") +
            "://127.0.0.1:9/f";
    }
    test::ScopedEnv env({{"https_proxy", c.served ? std::nullopt : std::optional(proxy_url)},
                         {"http_proxy", c.served ? std::nullopt : std::optional(proxy_url)},
                         {"HTTPS_PROXY", std::nullopt},
                         {"ALL_PROXY", std::nullopt},
                         {"all_proxy", std::nullopt},
                         {"NO_PROXY", std::nullopt},
                         {"no_proxy", std::nullopt}});
    LogCapture logs;
    JobHarness job(url);
    HttpClientOptions options;
    if (c.trusted) options.ca_file = c.trusted->cert_file().string();
    job.context.transfer.client = build_http_client("vyk-test/1.0", options).value();
    job.context.transfer.max_retries = 5;
    const auto outcome = job.run();
    if (c.text.empty()) {
      ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
      EXPECT_EQ(read_file(job.final_path()), content);
      continue;
    }
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().to_string().starts_with(c.text)) << outcome.error().to_string();
    EXPECT_FALSE(outcome.error().is_transient());
    EXPECT_TRUE(logs.messages(kJob).empty()) << "retried: " << logs.messages(kJob).front();
  }
}

// A server that compresses although asked not to. One connection that carries the whole body is
// decoded: the file is the decoded bytes, its size theirs (not the Content-Length of the encoded
// body), and as no range of the encoded form names a place in the file, a break starts over from
// the first byte. Compressed ranges fail the download: their bytes cannot be put in the file.
TEST(HttpJob, ACompressedAnswerIsDecodedOnOneConnectionAndRefusedInParts) {
  // Half of it compresses well, so the encoded length is far from the file's.
  auto text = std::make_shared<std::string>(*test::make_content(256 * KiB));
  text->append(768 * KiB, 'v');
  const std::shared_ptr<const std::string> content = text;
  enum class Mode { Whole200, Whole206, WholeBrokenOnce, Ranges };
  const std::pair<Mode, const char*> modes[] = {
      {Mode::Whole200, "the whole body, ranges announced"},
      {Mode::Whole206, "the whole body as a 206"},
      {Mode::WholeBrokenOnce, "the whole body, broken off once"},
      {Mode::Ranges, "the ranges compressed"},
  };
  const auto identity = test::serve_file({.content = content, .pace = 2 * MiB});
  for (const char* coding : {"gzip", "deflate", "br"}) {
    const auto encoded =
        std::make_shared<const std::string>(test::encode_content(*content, coding));
    for (const auto& [mode, name] : modes) {
      SCOPED_TRACE(testing::Message() << coding << ", " << name);
      std::atomic<int> served{0};
      TestHttpServer server;
      server.route("/f", [&](const Request& r) {
        const int n = served++;
        if (mode == Mode::Ranges) {
          if (!r.header("If-Range")) return identity(r);
          // The range's bytes, compressed.
          Reply reply = identity(r);
          auto part = std::make_shared<const std::string>(test::encode_content(
              std::string_view(*content).substr(reply.offset, reply.body_length()), coding));
          reply.content = part;
          reply.offset = 0;
          reply.length.reset();
          return reply.set_header("Content-Encoding", coding);
        }
        Reply reply;
        reply.content = encoded;
        reply.set_header("Content-Encoding", coding).set_header("ETag", "\"z\"");
        reply.set_header("Accept-Ranges", "bytes");
        if (mode == Mode::Whole206) {
          reply.status = 206;
          reply.set_header("Content-Range", "bytes 0-" + std::to_string(encoded->size() - 1) + "/" +
                                                std::to_string(encoded->size()));
        }
        if (mode == Mode::WholeBrokenOnce && n == 0) reply.close_after = encoded->size() / 2;
        return reply;
      });
      LogCapture logs;
      JobHarness job(server.url("/f"));
      job.context.transfer.stats->connection_limit = 4;
      const auto outcome = job.run();
      if (mode == Mode::Ranges) {
        ASSERT_FALSE(outcome.ok()) << "completed a file of compressed parts";
        EXPECT_EQ(outcome.error().to_string(),
                  "the server sends the file compressed although asked not to, so it cannot be "
                  "fetched in parts");
        EXPECT_FALSE(std::filesystem::exists(job.final_path()));
        continue;
      }
      expect_completed(job, outcome, *content);
      EXPECT_FALSE(job.record().resumable);
      for (const auto& range : ranges_seen(server, "/f")) EXPECT_EQ(range, "bytes=0-");
      EXPECT_EQ(server.requests_for("/f").size(), mode == Mode::WholeBrokenOnce ? 2u : 1u);
    }
  }
}

// A server that labels a file stored compressed (a gzip archive) with its coding describes the file
// itself: its bytes are the file, downloaded in ranges like any other.
TEST(HttpJob, AFileStoredCompressedIsSavedAsItIs) {
  const auto archive = std::make_shared<const std::string>(
      test::encode_content(std::string(2 * MiB, 'g') + *test::make_content(MiB), "gzip"));
  struct Case {
    const char* path;
    std::optional<std::string> type;
  } cases[] = {
      {"/f.tar.gz", std::nullopt},
      {"/get", "application/x-gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto file =
        test::serve_file({.content = archive, .content_type = c.type, .pace = 2 * MiB});
    TestHttpServer server;
    server.route(c.path,
                 [&](const Request& r) { return file(r).set_header("Content-Encoding", "gzip"); });
    JobHarness job(server.url(c.path));
    job.context.transfer.stats->connection_limit = 4;
    expect_completed(job, job.run(), *archive);
    EXPECT_TRUE(job.record().resumable);
    EXPECT_GT(server.requests_for(c.path).size(), 1u);
  }
}

// A compressed body that cannot be decoded fails the download at once: the same body comes again.
TEST(HttpJob, ACompressedBodyThatCannotBeDecodedFailsAtOnce) {
  const auto content = test::make_content(64 * KiB);
  const std::pair<const char*, std::shared_ptr<const std::string>> cases[] = {
      {"x-unknown", content},  // an encoding nobody knows
      {"gzip", content},       // not gzip data at all
      {"br", std::make_shared<const std::string>(
                 test::encode_content(*content, "gzip"))},  // another encoding's data
  };
  for (const auto& [coding, body] : cases) {
    SCOPED_TRACE(coding);
    TestHttpServer server;
    server.route("/f", [&](const Request&) {
      Reply reply;
      reply.content = body;
      return reply.set_header("Content-Encoding", coding);
    });
    LogCapture logs;
    JobHarness job(server.url("/f"));
    const auto outcome = job.run();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_string(),
              "the server sent the file compressed in a form that cannot be decoded");
    EXPECT_TRUE(logs.messages(kJob).empty()) << "retried: " << logs.messages(kJob).front();
    EXPECT_FALSE(std::filesystem::exists(job.final_path()));
  }
}

TEST(HttpJob, RequestsToAnotherHostCarryNoCookie) {
  TestHttpServer server;
  const auto content = test::make_content(3 * MiB);
  server.route("/start",
               [&](const Request&) { return Reply::redirect(server.localhost_url("/f")); });
  server.route("/f", test::serve_file({.content = content, .pace = 6 * MiB}));
  JobHarness job(server.url("/start"));
  job.context.transfer.stats->connection_limit = 4;
  job.edit([](DownloadRecord& r) { r.headers = {{"Cookie", "session=secret"}, {"X-Keep", "1"}}; });
  expect_completed(job, job.run(), *content);
  EXPECT_EQ(job.record().final_url, server.localhost_url("/f"));
  EXPECT_EQ(server.requests_for("/start").at(0).header("Cookie"), "session=secret");
  const auto at_final = server.requests_for("/f");
  EXPECT_GT(at_final.size(), 1u);
  for (const auto& r : at_final) {
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
    EXPECT_EQ(r.header("X-Keep"), "1");
  }
}

TEST(HttpJob, NotEnoughSpaceEndsBeforeAnyByteIsWritten) {
  // A file of 2^60 bytes stands in for one larger than any disk's free space.
  TestHttpServer server;
  const std::uint64_t huge = std::uint64_t{1} << 60;
  server.route("/f", [&](const Request&) {
    Reply r = Reply::text(206, "x");
    r.set_header("Content-Range", "bytes 0-0/" + std::to_string(huge));
    return r;
  });
  for (const bool old_part_file : {true, false}) {
    SCOPED_TRACE(old_part_file ? "an old part file" : "a new download");
    JobHarness job(server.url("/f"));
    std::filesystem::create_directories(job.record().save_dir);
    if (old_part_file) {
      // An earlier run's: the record holds its table.
      job.edit([](DownloadRecord& r) { r.segments = {{.start = 0, .end = 64 * KiB}}; });
      test::write_file(job.part_path(), std::string(64 * KiB, 'o'));
    }
    const auto outcome = job.run();
    ASSERT_FALSE(outcome.ok());
    ASSERT_TRUE(outcome.error().is(EngineError::Kind::DiskFull));
    EXPECT_EQ(outcome.error().need(), huge);
    EXPECT_TRUE(outcome.error().to_string().starts_with("not enough disk space: need " +
                                                        std::to_string(huge) + " bytes, "));
    if (old_part_file) {
      // Emptied before the space was measured, so that its blocks counted as free.
      EXPECT_EQ(std::filesystem::file_size(job.part_path()), 0u);
    } else {
      // The file made only to measure the space goes again.
      EXPECT_FALSE(std::filesystem::exists(job.part_path()));
    }
  }
}

TEST(HttpJob, APlaylistIsHandedBackUntouched) {
  TestHttpServer server;
  server.route("/video", [](const Request&) {
    return Reply::text(200, "#EXTM3U\n")
        .set_header("Content-Type", "application/vnd.apple.mpegurl");
  });
  JobHarness job(server.url("/video"));
  const auto outcome = job.run();
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().is(EngineError::Kind::Playlist));
  EXPECT_FALSE(std::filesystem::exists(job.part_path()));
  EXPECT_TRUE(job.record().segments.empty());
}

// A slow connection fills its 1 MiB buffer only now and then; its bytes still become durable at
// the next sync, and are on disk as the server sent them.
TEST(HttpJob, ASlowConnectionsBytesBecomeDurableBeforeItsBufferFills) {
  constexpr std::uint64_t kPace = 32 * KiB;
  TestHttpServer server;
  const auto content = test::make_content(4 * MiB);
  server.route("/f", test::serve_file({.content = content, .pace = kPace}));
  JobHarness job(server.url("/f"));
  job.context.transfer.stats->connection_limit = 1;
  std::optional<Result<JobOutcome>> outcome;
  std::thread runner([&] { outcome = job.run(); });
  // Until a sync made bytes durable, or the buffer could have filled (half a minute at this pace).
  std::uint64_t durable = 0, received = 0;
  const auto give_up = SteadyClock::now() + 60s;
  while (SteadyClock::now() < give_up) {
    received = job.context.transfer.stats->bytes.load();
    durable = 0;
    for (const auto& s : job.record().segments) durable += s.durable - s.start;
    if (durable > 0 || received >= 900 * KiB) break;
    std::this_thread::sleep_for(20ms);
  }
  job.context.transfer.cancel.cancel();
  runner.join();
  EXPECT_GT(durable, 0u) << "nothing durable after " << received << " bytes";
  EXPECT_LT(received, 900 * KiB);
  ASSERT_TRUE(outcome.has_value() && outcome->ok());
  const auto r = job.record();
  const auto on_disk = read_file(job.part_path()).value();
  for (const auto& s : r.segments)
    EXPECT_TRUE(
        on_disk.compare(s.start, s.durable - s.start, *content, s.start, s.durable - s.start) == 0);
}

TEST(HttpJob, CancellingStopsWithTheDurableTable) {
  TestHttpServer server;
  const auto content = test::make_content(8 * MiB);
  server.route("/f", test::serve_file({.content = content, .pace = 2 * MiB}));
  JobHarness job(server.url("/f"));
  job.context.transfer.stats->connection_limit = 3;
  std::thread canceller([&] {
    const auto deadline = SteadyClock::now() + 10s;
    while (job.context.transfer.stats->bytes.load() < MiB && SteadyClock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    job.context.transfer.cancel.cancel();
  });
  const auto outcome = job.run();
  canceller.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_EQ(*outcome, JobOutcome::Stopped);
  const auto r = job.record();
  ASSERT_FALSE(r.segments.empty());
  EXPECT_TRUE(segments_valid(r.segments, content->size()));
  std::uint64_t durable = 0;
  for (const auto& s : r.segments) {
    EXPECT_FALSE(s.active);
    durable += s.durable - s.start;
  }
  EXPECT_GT(durable, 0u);
  // Every durable byte on disk is the source's byte.
  const auto on_disk = read_file(job.part_path()).value();
  ASSERT_EQ(on_disk.size(), content->size());
  for (const auto& s : r.segments)
    EXPECT_TRUE(
        on_disk.compare(s.start, s.durable - s.start, *content, s.start, s.durable - s.start) == 0);
}

namespace fs = std::filesystem;

// The display text of a part file's fault for `path`.
std::string part_text(const char* text, const fs::path& path) {
  return "disk: " + fmt::format(fmt::runtime(text), path.string());
}

// Polls until `done` holds (or a minute passed): for a hook that must act at a point of the
// download, not after some time.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = SteadyClock::now() + 60s;
  while (!done()) {
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A name that is not the download's own (another download's finished file, a link planted
// there, a folder) is never emptied, written, followed or moved: the download fails at once.
TEST(HttpJob, ItsPartFileNameIsTakenOnlyForItsOwnFile) {
  const auto content = test::make_content(MiB);
  const std::string theirs = "another download's finished file";
  enum class At { File, Link, DanglingLink, Folder, FileDuringProbe, OwnReplacedDuringProbe };
  struct Case {
    const char* name;
    At at;
    // The record holds the table of an earlier run (valid, resumable, the full size).
    bool earlier_run;
    const char* text;
  } cases[] = {
      {"another's file, new download", At::File, false, job_texts::kPartFileInTheWay},
      {"a folder, new download", At::Folder, false, job_texts::kPartFileInTheWay},
      {"a link, new download", At::Link, false, job_texts::kPartFileIsLink},
      {"a link to nothing, new download", At::DanglingLink, false, job_texts::kPartFileIsLink},
      {"a link planted after a pause", At::Link, true, job_texts::kPartFileIsLink},
      {"a link to nothing planted after a pause", At::DanglingLink, true,
       job_texts::kPartFileIsLink},
      {"another's file put there during the probe", At::FileDuringProbe, false,
       job_texts::kPartFileInTheWay},
      // Its own file, too short to resume, so the download probes again.
      {"its own file replaced during the probe", At::OwnReplacedDuringProbe, true,
       job_texts::kPartFileInTheWay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    const auto file = test::serve_file({.content = content});
    JobHarness job(server.url("/f"), "x");
    const fs::path part = job.part_path();
    const fs::path outside = job.dir.path() / "outside.bin";
    fs::create_directories(part.parent_path());
    server.route("/f", [&](const Request& r) {
      if (c.at == At::FileDuringProbe && !fs::exists(part)) test::write_file(part, theirs);
      if (c.at == At::OwnReplacedDuringProbe && read_file(part) != theirs) {
        fs::remove(part);
        test::write_file(part, theirs);
      }
      return file(r);
    });
    if (c.earlier_run) {
      job.edit([&](DownloadRecord& r) {
        r.final_url = server.url("/f");
        r.size = content->size();
        r.resumable = true;
        r.etag = "\"vyk-test-1\"";
        r.segments = {{.start = 0, .end = MiB, .pos = 100 * KiB, .durable = 100 * KiB}};
      });
    }
    // The file a link points to has the download's full length, so that a resume through it
    // would find nothing amiss.
    const std::string outside_bytes(content->size(), 'o');
    if (c.at == At::File) {
      // Another download's record holds the name.
      test::write_file(part, theirs);
      job.context.held_elsewhere = [](const std::string&, const std::string& name) {
        return name == "x.vykpart";
      };
    }
    if (c.at == At::OwnReplacedDuringProbe) test::write_file(part, "its own, short");
    if (c.at == At::Folder) fs::create_directories(part / "inside");
    if (c.at == At::Link) test::write_file(outside, outside_bytes);
    if (c.at == At::Link || c.at == At::DanglingLink) fs::create_symlink(outside, part);
    const auto before = job.record();

    const auto outcome = job.run();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_string(), part_text(c.text, part));
    EXPECT_FALSE(outcome.error().is_transient());
    EXPECT_FALSE(fs::exists(fs::symlink_status(job.final_path())));
    if (c.at == At::File || c.at == At::FileDuringProbe || c.at == At::OwnReplacedDuringProbe) {
      EXPECT_EQ(read_file(part), theirs);
    }
    if (c.at == At::Folder) {
      EXPECT_TRUE(fs::is_directory(part / "inside"));
    }
    if (c.at == At::Link || c.at == At::DanglingLink) {
      EXPECT_TRUE(fs::is_symlink(part));
      EXPECT_EQ(fs::read_symlink(part), outside);
    }
    if (c.at == At::Link) {
      EXPECT_TRUE(read_file(outside) == outside_bytes);
    }
    if (c.at == At::DanglingLink) {
      EXPECT_FALSE(fs::exists(outside));
    }
    // Found before any request; found after the probe, the record has not heard of it.
    if (c.at != At::FileDuringProbe && c.at != At::OwnReplacedDuringProbe) {
      EXPECT_TRUE(server.requests_for("/f").empty());
    }
    const auto after = job.record();
    EXPECT_EQ(after.segments, before.segments);
    EXPECT_EQ(after.size, before.size);
  }
}

// While the download runs, its part file's name is changed to stand for something else: the
// download fails, writes nothing through a link, never gives the final name to what stands there
// now, and forgets the table, so that the next start takes that up neither.
TEST(HttpJob, APartFileReplacedWhileRunningIsNeverFinishedOrFollowed) {
  const auto content = test::make_content(8 * MiB);
  enum class Swap { Link, File, Removed };
  struct Case {
    const char* name;
    Swap swap;
    const char* text;
  } cases[] = {
      {"a link to a file outside", Swap::Link, job_texts::kPartFileIsLink},
      {"another file", Swap::File, job_texts::kPartFileReplaced},
      {"nothing", Swap::Removed, job_texts::kPartFileReplaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.route("/f", test::serve_file({.content = content, .pace = 2 * MiB}));
    JobHarness job(server.url("/f"), "small.bin");
    job.context.transfer.stats->connection_limit = 4;
    const fs::path part = job.part_path();
    const fs::path outside = job.dir.path() / "outside.bin";
    const fs::path aside = job.dir.path() / "aside.bin";
    const std::string outside_bytes(content->size(), 'o');
    test::write_file(outside, outside_bytes);
    std::thread swapper([&] {
      ASSERT_TRUE(
          wait_until([&] { return job.context.transfer.stats->bytes.load() >= 512 * KiB; }));
      fs::rename(part, aside);
      if (c.swap == Swap::Link) fs::create_symlink(outside, part);
      if (c.swap == Swap::File) test::write_file(part, "someone else's");
    });
    const auto outcome = job.run();
    swapper.join();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_string(), part_text(c.text, part));
    EXPECT_FALSE(fs::exists(fs::symlink_status(job.final_path())));
    EXPECT_TRUE(read_file(outside) == outside_bytes);
    if (c.swap == Swap::Link) {
      EXPECT_TRUE(fs::is_symlink(part));
    }
    if (c.swap == Swap::File) {
      EXPECT_EQ(read_file(part), "someone else's");
    }
    EXPECT_TRUE(job.record().segments.empty());
    EXPECT_EQ(job.record().downloaded, 0u);
  }
}

// Something cuts the part file short while the download runs: the download fails instead of
// finishing with zeros in place of the lost bytes, forgets the progress the file no longer holds,
// and its next run fetches the file whole.
TEST(HttpJob, AShortenedPartFileIsNeverReportedCompleted) {
  const auto content = test::make_content(64 * MiB);
  struct Case {
    const char* name;
    std::uint64_t cut_to;
  } cases[] = {
      {"cut to nothing", 0},
      {"cut to 4 MiB", 4 * MiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    // Slow enough that the range holding the file's last byte is far from done at the cut.
    server.route("/f", test::serve_file({.content = content, .pace = 4 * MiB}));
    JobHarness job(server.url("/f"), "big.bin");
    job.context.transfer.stats->connection_limit = 4;
    std::thread cutter([&] {
      // The cut comes once 8 MiB have been written into the file.
      ASSERT_TRUE(wait_until([&] { return job.context.transfer.stats->bytes.load() >= 8 * MiB; }));
      fs::resize_file(job.part_path(), c.cut_to);
    });
    const auto outcome = job.run();
    cutter.join();
    ASSERT_FALSE(outcome.ok()) << "completed over a shortened part file";
    EXPECT_EQ(part_file_fault(outcome.error()), PartFileFault::Shortened)
        << outcome.error().to_string();
    EXPECT_TRUE(outcome.error().to_string().starts_with("disk: " + job.part_path().string() +
                                                        " was shortened while the download ran ("))
        << outcome.error().to_string();
    EXPECT_FALSE(fs::exists(job.final_path()));
    const auto r = job.record();
    ASSERT_FALSE(r.segments.empty());  // still its own file
    for (const auto& s : r.segments) EXPECT_EQ(s.durable, s.start);
    EXPECT_EQ(r.downloaded, 0u);

    server.route("/f", test::serve_file({.content = content}));
    expect_completed(job, job.run(), *content);
  }
}

}  // namespace
}  // namespace vyk
