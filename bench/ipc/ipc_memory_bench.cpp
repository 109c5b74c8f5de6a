// The memory of the application's socket under a flood of long request lines: `clients`
// connections (32, every place the server has) send a line of about 8 MiB (the protocol's limit)
// at once, each holding a long array of small values, and wait for the reply. The server runs in
// a process of its own (this program with --serve) with a real Manager and waiting list, so its
// peak resident memory is the server's alone; the figure is that peak less its memory before
// the clients came, over `rounds` rounds.
//
//   vyk_ipc_memory_bench [--clients 32] [--rounds 3]
//
// Goal: the clients together add under 300 MB to the server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/browser/ipc_server.h"
#include "bench/ipc/self_server.h"
#include "engine/manager/manager.h"
#include "platform/memory.h"
#include "platform/pipe_socket.h"
#include "tests/support/recording_app_handle.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kGoalMb = 300.0;
constexpr std::size_t kLine = 8 * 1024 * 1024 - 64;  // just under the limit with the closing text

// A line of the given shape, about kLine bytes with its line feed.
std::string long_line(int shape) {
  std::string head, element, tail;
  switch (shape % 4) {
    case 0:  // a ping carrying an array it does not read
      head = R"({"type":"ping","x":[)", element = "0,", tail = "0]}";
      break;
    case 1:  // a batch far over its limit of links
      head = R"({"type":"batch","items":[)", element = R"({"url":"http://a/"},)",
      tail = R"({"url":"http://a/"}]})";
      break;
    case 2:  // a link, with an array under a key nobody reads
      head = R"({"type":"add","url":"http://a/f.bin","x":[)", element = "[],", tail = "[]]}";
      break;
    default:  // no request at all: an array of objects
      head = "[", element = R"({"a":1},)", tail = R"({"a":1}])";
      break;
  }
  std::string line = head;
  line.reserve(kLine + 64);
  while (line.size() + element.size() + tail.size() + 1 < kLine) line += element;
  return line + tail + "\n";
}

// VmRSS or VmHWM of `pid`, in MB.
double memory_mb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

// The server: listens at `socket`, says "ready" on standard output, serves until standard input
// ends.
int serve(const fs::path& socket) {
  vyk::platform::return_large_blocks_to_the_system();  // as the application does
  vyk::test::TempDir data;
  vyk::ManagerOptions options;
  options.job = [](vyk::JobContext&) -> vyk::Result<vyk::JobOutcome> {
    return vyk::JobOutcome::Done;
  };
  auto manager = vyk::Manager::start(
      data.path(), vyk::make_event_callback([](const vyk::EngineEvent&) {}), std::move(options));
  if (!manager.ok()) return 1;
  vyk::app::browser::BrowserContext ctx;
  ctx.app = std::make_shared<vyk::test::RecordingAppHandle>();
  ctx.manager = manager.value();
  ctx.pending = std::make_shared<vyk::app::browser::Pending>();
  auto server = vyk::app::browser::IpcServer::open_at(socket);
  if (!server.ok()) return 1;
  std::thread serving([&] { server.value()->serve(ctx); });
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  server.value()->stop();
  serving.join();
  manager.value()->shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2]);
  int clients = 32, rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--clients") == 0) clients = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  vyk::test::TempDir runtime;
  const fs::path socket = runtime.path() / "bench.sock";
  const auto started = vyk::bench::start_self_server(socket.string());
  if (!started) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const pid_t server = started->pid;

  std::vector<std::string> lines;
  for (int i = 0; i < 4; ++i) lines.push_back(long_line(i));
  std::printf("%d clients at once, each a line of %.1f MiB (a ping, a batch, a link, no request)\n",
              clients, static_cast<double>(lines[0].size()) / (1 << 20));
  const double before = memory_mb(server, "VmRSS");
  double worst = 0;
  bool all_answered = true;
  for (int round = 1; round <= rounds; ++round) {
    // The peak from here on.
    std::ofstream("/proc/" + std::to_string(server) + "/clear_refs") << "5";
    std::barrier start(clients);
    std::vector<std::string> replies(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    const auto began = Clock::now();
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        auto conn = vyk::platform::connect_socket(socket, 120s);
        start.arrive_and_wait();
        if (!conn.ok()) return;
        if (!conn.value().write_all(lines[static_cast<std::size_t>(i) % 4]).ok()) return;
        char buffer[4096];
        std::string& reply = replies[static_cast<std::size_t>(i)];
        while (reply.find('\n') == std::string::npos) {
          auto n = conn.value().read_some(buffer, sizeof buffer);
          if (!n.ok() || n.value() == 0) break;
          reply.append(buffer, n.value());
        }
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    int answered = 0;
    for (const auto& r : replies) answered += r.find('\n') != std::string::npos ? 1 : 0;
    all_answered = all_answered && answered == clients;
    const double added = memory_mb(server, "VmHWM") - before;
    worst = std::max(worst, added);
    std::printf(
        "round %d: %d of %d answered in %.2f s; server peak %.0f MB over its %.0f MB before\n",
        round, answered, clients, seconds, added, before);
  }
  ::close(started->to);
  int status = 0;
  ::waitpid(server, &status, 0);

  std::printf("memory added by %d long lines at once: %.0f MB (goal: under %.0f MB) %s\n", clients,
              worst, kGoalMb, worst < kGoalMb ? "met" : "NOT MET");
  std::printf("every client answered: %s\n", all_answered ? "yes" : "NO");
  return worst < kGoalMb && all_answered ? 0 : 2;
}
