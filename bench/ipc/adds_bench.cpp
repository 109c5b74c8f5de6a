// Links added through the application's socket, with a long list: how long a batch takes, how long
// adds of one name take, whether a ping and a second start are answered while batches run, and
// how long the orderly exit takes with batches under way.
//
//   vyk_adds_bench [--listed 0,1000,3000,10000] [--same 3000,6000,10000] [--parallel 32]
//                  [--parallel-listed 0] [--sigterm 8] [--sigterm-listed 3000]
//
// Every case starts a server of its own: this program with --serve, in a process of its own, on a
// fresh data folder holding the listed downloads (finished ones, in the program's own format),
// running the real socket server, request handler and Manager, and ending the way the program
// does on SIGTERM (the socket first, then the Manager's shutdown and last save). Downloads do not
// touch the network: a started one waits until it is stopped, so with `max_concurrent` 1 one runs
// and the rest wait, as they would behind a slow download.
//
// - listed N: one batch of 1,000 links, each of its own name, with N downloads listed; the time
//   from the request to its reply.
// - same K: K links of one address, in batches of 1,000 one after the other, on an empty list;
//   the time for all of them. The free-name search numbers them "f (2).bin", "f (3).bin", ...
//   up to its limit (99,999), past which a link is refused.
// - parallel P: P batches of 1,000 links at once, on their own connections; 200 ms after every
//   one was sent (so the server has read them), a ping on a new connection and the hand-off of a
//   second start ("show"), each timed; how many batches had been answered by then, and in the end.
// - sigterm B: B batches of 1,000 links at once; 50 ms after they were sent the server gets
//   SIGTERM. The time until it has ended, the links its replies said were added, and whether
//   downloads.json parses and holds exactly the listed downloads and those links.
//
// Goals: a 1,000-link batch with 10,000 listed within 1 s; 10,000 adds of one name within 2 s;
// the ping and the second start answered within 1 s while batches run; the exit within 5 s with
// state files that hold what the replies said.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/browser/ipc_server.h"
#include "bench/ipc/self_server.h"
#include "engine/core/log.h"
#include "engine/manager/manager.h"
#include "engine/records/persisted.h"
#include "host/ipc/instance.h"
#include "platform/memory.h"
#include "platform/pipe_socket.h"
#include "platform/signals.h"
#include "tests/support/recording_app_handle.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::size_t kBatch = 1000;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::vector<long> numbers(const char* text) {
  std::vector<long> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) out.push_back(std::stol(part));
  return out;
}

// The server: a Manager on `data`, the socket at the user's path (the environment names it),
// "ready" on standard output; ends on SIGTERM as the program does, or when standard input ends.
int serve(const fs::path& data) {
  vyk::platform::block_termination_signals();
  vyk::platform::return_large_blocks_to_the_system();
  vyk::log::silence();
  vyk::ManagerOptions options;
  options.job = [](vyk::JobContext& c) -> vyk::Result<vyk::JobOutcome> {
    c.transfer.cancel.sleep_for(24h);
    return vyk::JobOutcome::Stopped;
  };
  auto manager = vyk::Manager::start(data, vyk::make_event_callback([](const vyk::EngineEvent&) {}),
                                     std::move(options));
  if (!manager.ok()) return 1;
  vyk::app::browser::BrowserContext ctx;
  ctx.app = std::make_shared<vyk::test::RecordingAppHandle>();
  ctx.manager = manager.value();
  ctx.pending = std::make_shared<vyk::app::browser::Pending>();
  auto server = vyk::app::browser::IpcServer::open();
  if (!server.ok()) return 1;
  std::thread serving([&] { server.value()->serve(ctx); });
  // Standard input ending stands for a SIGTERM too.
  std::thread input([] {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  input.detach();
  std::printf("ready\n");
  std::fflush(stdout);
  while (!vyk::platform::wait_termination_signal(1h)) {
  }
  server.value()->stop();
  serving.join();
  manager.value()->shutdown();
  std::fflush(stdout);
  ::_exit(0);
}

// A data folder with `listed` finished downloads and settings of our own.
void write_data(const fs::path& data, const fs::path& files, long listed) {
  fs::create_directories(data);
  vyk::Persisted p;
  p.next_id = static_cast<std::uint64_t>(listed) + 1;
  for (long id = 1; id <= listed; ++id) {
    vyk::DownloadRecord r;
    r.id = static_cast<std::uint64_t>(id);
    r.url = fmt::format("http://127.0.0.1:9/listed/file-{}.bin", id);
    r.file_name = fmt::format("file-{}.bin", id);
    r.save_dir = files.string();
    r.category = "General";
    r.status = vyk::DownloadStatus::Completed;
    r.size = 1000;
    r.downloaded = 1000;
    r.created_at = vyk::now_utc();
    r.finished_at = r.created_at;
    p.downloads.push_back(std::move(r));
  }
  std::ofstream(data / "downloads.json") << vyk::serialize_persisted(p);
  std::ofstream(data / "settings.json")
      << json{{"download_dir", files.string()}, {"organize_by_category", false}}.dump();
}

// Makes the data folder (write_data) and starts a server on it.
std::optional<vyk::bench::SelfServer> start_server(const fs::path& data, const fs::path& files,
                                                   long listed) {
  write_data(data, files, listed);
  return vyk::bench::start_self_server(data.string());
}

// SIGTERM, then the time until the server has ended.
double stop_server(vyk::bench::SelfServer& s) {
  const auto t = Clock::now();
  ::kill(s.pid, SIGTERM);
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  ::close(s.to);
  return since(t);
}

fs::path socket_path() {
  return vyk::platform::pipe_socket_path().value();
}

// The reply line (empty when the server closed first).
std::string read_reply(vyk::platform::SocketConnection& conn) {
  std::string reply;
  char buffer[65536];
  while (reply.find('\n') == std::string::npos) {
    auto n = conn.read_some(buffer, sizeof buffer);
    if (!n.ok() || n.value() == 0) return "";
    reply.append(buffer, n.value());
  }
  return reply;
}

// One request, one reply line (empty when the server closed first).
std::string exchange(const std::string& line, std::chrono::milliseconds limit = 600s) {
  auto conn = vyk::platform::connect_socket(socket_path(), limit);
  if (!conn.ok()) return "";
  if (!conn.value().write_all(line).ok()) return "";
  return read_reply(conn.value());
}

std::string batch_line(const std::string& tag, bool same_name) {
  json items = json::array();
  for (std::size_t i = 0; i < kBatch; ++i) {
    items.push_back({{"url", same_name ? "http://127.0.0.1:9/same/f.bin"
                                       : fmt::format("http://127.0.0.1:9/{}/f-{}.bin", tag, i)}});
  }
  return json{{"type", "batch"}, {"items", std::move(items)}}.dump() + "\n";
}

// `count` batches, each of links of their own names.
std::vector<std::string> batch_lines(int count, char tag) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(batch_line(fmt::format("{}{}", tag, i), false));
  return lines;
}

struct BatchReply {
  bool answered = false;
  long added = 0;
  long failed = 0;
};

BatchReply read_batch_reply(const std::string& reply) {
  BatchReply out;
  if (reply.empty()) return out;
  const json j = json::parse(reply, nullptr, false);
  if (!j.is_object() || !j.contains("added")) return out;
  out.answered = true;
  out.added = j["added"].get<long>();
  out.failed = static_cast<long>(j["errors"].size());
  return out;
}

// Sends every line at once, each on a connection of its own; once all are written, runs
// `meanwhile` (given the count of batches answered so far), then waits for every reply. An
// unanswered batch's reply stays as it was made.
std::vector<BatchReply> send_at_once(
    const std::vector<std::string>& lines,
    const std::function<void(const std::atomic<int>&)>& meanwhile) {
  std::vector<BatchReply> replies(lines.size());
  std::atomic<int> answered{0};
  std::barrier sent(static_cast<std::ptrdiff_t>(lines.size()) + 1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    threads.emplace_back([&, i] {
      auto conn = vyk::platform::connect_socket(socket_path(), 600s);
      const bool wrote = conn.ok() && conn.value().write_all(lines[i]).ok();
      sent.arrive_and_wait();
      if (!wrote) return;
      replies[i] = read_batch_reply(read_reply(conn.value()));
      if (replies[i].answered) ++answered;
    });
  }
  sent.arrive_and_wait();
  meanwhile(answered);
  for (auto& th : threads) th.join();
  return replies;
}

bool listed_case(const fs::path& work, long listed, double& worst) {
  const fs::path data = work / fmt::format("listed-{}", listed);
  auto server = start_server(data, work / "files", listed);
  if (!server) return false;
  const auto t = Clock::now();
  const BatchReply r = read_batch_reply(exchange(batch_line("batch", false)));
  const double seconds = since(t);
  stop_server(*server);
  std::printf("batch of 1,000 with %6ld listed: %.3f s (added %ld, failed %ld)\n", listed, seconds,
              r.added, r.failed);
  if (listed >= 10000) worst = std::max(worst, seconds);
  return r.added == static_cast<long>(kBatch);
}

double same_case(const fs::path& work, long count) {
  const fs::path data = work / fmt::format("same-{}", count);
  auto server = start_server(data, work / fmt::format("same-files-{}", count), 0);
  if (!server) return -1;
  long added = 0, failed = 0;
  const auto t = Clock::now();
  for (long sent = 0; sent < count; sent += kBatch) {
    const BatchReply r = read_batch_reply(exchange(batch_line("same", true)));
    added += r.added;
    failed += r.failed;
  }
  const double seconds = since(t);
  stop_server(*server);
  std::printf("%6ld adds of one name: %.3f s (added %ld, refused %ld)\n", count, seconds, added,
              failed);
  return seconds;
}

struct Parallel {
  double ping = -1, hand_off = -1, all = -1;
  int answered_before_ping = 0;
  int answered = 0;
};

Parallel parallel_case(const fs::path& work, int batches, long listed) {
  Parallel out;
  const fs::path data = work / fmt::format("parallel-{}", batches);
  auto server = start_server(data, work / "parallel-files", listed);
  if (!server) return out;
  const std::vector<std::string> lines = batch_lines(batches, 'p');
  // While the batches are under way.
  auto meanwhile = [&](const std::atomic<int>& answered) {
    // Until every batch's line has been read, the server would find connections still reading.
    std::this_thread::sleep_for(200ms);
    const auto p = Clock::now();
    const std::string pong = exchange("{\"type\":\"ping\"}\n", 60s);
    out.ping = pong.find("\"running\":true") != std::string::npos ? since(p) : -1;
    out.answered_before_ping = answered.load();
    const auto h = Clock::now();
    std::string failure;
    const bool handed =
        vyk::ipc::hand_off_to_running_instance({{"type", "show"}}, 5000ms, &failure);
    out.hand_off = handed ? since(h) : -1;
    std::printf(
        "%d batches of 1,000 at once (%ld listed): ping %s, second start %s, %d batches answered "
        "before the ping\n",
        batches, listed, out.ping < 0 ? "NOT ANSWERED" : fmt::format("{:.3f} s", out.ping).c_str(),
        out.hand_off < 0 ? ("NOT ANSWERED (" + failure + ")").c_str()
                         : fmt::format("{:.3f} s", out.hand_off).c_str(),
        out.answered_before_ping);
  };
  const auto t = Clock::now();
  const std::vector<BatchReply> replies = send_at_once(lines, meanwhile);
  out.all = since(t);
  stop_server(*server);
  out.answered = static_cast<int>(std::count_if(replies.begin(), replies.end(),
                                                [](const BatchReply& r) { return r.answered; }));
  std::printf("%d batches of 1,000 at once: %d answered, in %.2f s\n", batches, out.answered,
              out.all);
  return out;
}

struct Exit {
  double seconds = -1;
  bool state_ok = false;
};

Exit sigterm_case(const fs::path& work, int batches, long listed) {
  Exit out;
  const fs::path data = work / fmt::format("sigterm-{}", batches);
  auto server = start_server(data, work / "sigterm-files", listed);
  if (!server) return out;
  const std::vector<std::string> lines = batch_lines(batches, 's');
  const std::vector<BatchReply> replies = send_at_once(lines, [&](const std::atomic<int>&) {
    std::this_thread::sleep_for(50ms);
    out.seconds = stop_server(*server);
  });

  long added = 0, refused = 0;
  int unanswered = 0;
  for (const auto& r : replies) {
    added += r.added;
    refused += r.failed;
    unanswered += r.answered ? 0 : 1;
  }
  std::ifstream in(data / "downloads.json");
  std::stringstream text;
  text << in.rdbuf();
  auto saved = vyk::read_persisted(text.str());
  long batch_links = 0;
  if (saved.ok()) {
    for (const auto& r : saved.value().downloads)
      batch_links += r.url.find("/listed/") == std::string::npos ? 1 : 0;
  }
  // Links of an unanswered batch may have been added before the end; only answered ones count.
  out.state_ok = saved.ok() && (unanswered > 0 ? batch_links >= added : batch_links == added);
  std::printf(
      "SIGTERM with %d batches under way (%ld listed): ended in %.2f s; replies: %ld added, %ld "
      "refused, %d unanswered; downloads.json %s, holding %ld of the batches' links\n",
      batches, listed, out.seconds, added, refused, unanswered,
      saved.ok() ? "parses" : "DOES NOT PARSE", batch_links);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2]);
  std::vector<long> listed = {0, 1000, 3000, 10000}, same = {3000, 6000, 10000};
  int parallel = 32, sigterm = 8;
  long parallel_listed = 0, sigterm_listed = 3000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--listed")
      listed = numbers(argv[i + 1]);
    else if (flag == "--same")
      same = numbers(argv[i + 1]);
    else if (flag == "--parallel")
      parallel = std::atoi(argv[i + 1]);
    else if (flag == "--parallel-listed")
      parallel_listed = std::atol(argv[i + 1]);
    else if (flag == "--sigterm")
      sigterm = std::atoi(argv[i + 1]);
    else if (flag == "--sigterm-listed")
      sigterm_listed = std::atol(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vyk::test::TempDir work;
  // The server's socket and the second start's: a runtime folder of our own.
  ::setenv("XDG_RUNTIME_DIR", work.path().c_str(), 1);
  ::setenv("USERNAME", "bench", 1);

  bool met = true;
  double worst_listed = 0;
  for (long n : listed) met = listed_case(work.path(), n, worst_listed) && met;
  double ten_thousand = -1;
  for (long k : same) {
    const double s = same_case(work.path(), k);
    if (k == 10000) ten_thousand = s;
  }
  Parallel p;
  if (parallel > 0) p = parallel_case(work.path(), parallel, parallel_listed);
  Exit e;
  if (sigterm > 0) e = sigterm_case(work.path(), sigterm, sigterm_listed);

  auto goal = [&](const char* what, bool ok) {
    std::printf("goal: %s: %s\n", what, ok ? "met" : "NOT MET");
    met = met && ok;
  };
  if (worst_listed > 0)
    goal("a 1,000-link batch with 10,000 listed within 1 s", worst_listed < 1.0);
  if (ten_thousand >= 0) goal("10,000 adds of one name within 2 s", ten_thousand < 2.0);
  if (parallel > 0) {
    goal("a ping within 1 s while batches run", p.ping >= 0 && p.ping < 1.0);
    goal("every batch answered", p.answered == parallel);
    goal("a second start answered within 1 s while batches run",
         p.hand_off >= 0 && p.hand_off < 1.0);
  }
  if (sigterm > 0) {
    goal("SIGTERM during batches ends within 5 s", e.seconds >= 0 && e.seconds < 5.0);
    goal("the state files hold what the replies said", e.state_ok);
  }
  return met ? 0 : 2;
}
