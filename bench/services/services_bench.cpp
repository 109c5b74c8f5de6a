// The link probe's time to an answer against curl asking the same loopback server, and the speed
// test's figures against a loopback stand-in of the service, with the program's own shape (six
// and three workers, 8 s phases). Prints what it measured; not a test.
//
//   build/bin/vyk_services_bench [--runs N] [--skip-speedtest]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/manager/link_probe.h"
#include "engine/manager/manager.h"
#include "engine/speedtest/speed_test.h"
#include "tests/support/hls_fixtures.h"
#include "tests/support/service_standins.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using namespace vyk;
using Clock = std::chrono::steady_clock;

struct Spread {
  double min, median, max;
};

// Takes its own copy, so sorting leaves the caller's samples in order. It needs at least one
// value, because front() and back() have no meaning on an empty vector. With an even count the
// median is the upper of the two middle values: 50 samples give index 25, the 26th smallest, with
// no averaging.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

void print(const std::string& what, const Spread& s) {
  fmt::print("  {:<44} median {:7.3f} ms   (min {:.3f}, max {:.3f})\n", what, s.median, s.min,
             s.max);
}

// Times each call on its own instead of dividing one total, so a single slow run shows up in max
// and leaves the median nearly untouched. The second clock reading comes before push_back stores
// the value, which keeps vector growth out of the sample.
template <class F>
Spread time_runs(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return spread(ms);
}

// curl's own account of the request (time_total), without its process start.
Spread curl_runs(int runs, const std::vector<std::string>& args) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    // The body goes to /dev/null and -s silences the progress meter, so the captured output holds
    // nothing but the number that -w prints and std::stod can read it.
    std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    // One failed curl run gives up the whole row: the samples taken so far are dropped and the row
    // prints as zeros.
    if (test::run_program(argv, &out) != 0) return {0, 0, 0};
    // curl reports seconds, so 0.00125 becomes 1.25 ms, the unit that print() labels.
    ms.push_back(std::stod(out) * 1000);
  }
  return spread(ms);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50;
  bool speedtest = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The ++i consumes the number, so the loop does not look at it as an option. A --runs in last
    // place has no value to take and leaves the default of 50.
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (a == "--skip-speedtest") speedtest = false;
  }

  test::TestHttpServer server;
  // 64 << 20 is 67,108,864 bytes, the 64 MiB named in the heading printed below.
  server.route("/file.bin", test::serve_file({.content = test::make_content(64 << 20)}));
  // The variant names are relative, so hi.m3u8 resolves against /v/master.m3u8 to /v/hi.m3u8, the
  // next route. Moving one route means moving the other.
  server.route("/v/master.m3u8", [](const test::Request&) {
    return test::Reply::text(200,
                             "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2000000\nhi.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n");
  });
  server.route("/v/hi.m3u8", [](const test::Request&) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
    // 900 segments of 4 s describe one hour of video. The .ts names only give the playlist a
    // realistic length; no route here serves them.
    for (int i = 0; i < 900; ++i) text += fmt::format("#EXTINF:4.0,\np{}.ts\n", i);
    return test::Reply::text(200, text + "#EXT-X-ENDLIST\n");
  });

  test::TempDir dir;
  auto manager =
      Manager::start(dir.path() / "data", make_event_callback([](const EngineEvent&) {}));
  if (!manager.ok()) {
    fmt::print(stderr, "manager: {}\n", manager.error().to_string());
    return 1;
  }
  auto& m = *manager.value();
  const std::string file = server.url("/file.bin");
  const std::string master = server.url("/v/master.m3u8");
  auto probe = [&](const std::string& url) {
    // A failed probe ends the program, so the time of an error is never counted as a probe time.
    if (!probe_url(m, url, std::nullopt, {}).ok()) std::abort();
  };
  probe(file);  // warm the connection pool, as a running program has it

  fmt::print("Link probe, {} runs each, loopback server (64 MiB file):\n", runs);
  print("probe_url, plain file (GET head only)", time_runs(runs, [&] { probe(file); }));
  print("curl -I (HEAD)", curl_runs(runs, {"-I", file}));
  print("curl -r 0-0 (GET of the first byte)", curl_runs(runs, {"-r", "0-0", file}));
  print("probe_url, master playlist (3 requests)", time_runs(runs, [&] { probe(master); }));
  print("curl, GET of the master playlist", curl_runs(runs, {master}));
  // The manager is shut down before the speed test starts, and also when that test is skipped.
  manager.value()->shutdown();

  if (!speedtest) return 0;
  test::SpeedTestService service;
  auto client = build_http_client(kSpeedTestUserAgent).value();
  SpeedTestConfig config;
  config.origin = service.origin();
  std::size_t reports = 0;
  // The clock starts once the service and the client are built, so the printed seconds cover the
  // run_speed_test call alone.
  const auto t0 = Clock::now();
  auto result = run_speed_test(client, config, CancellationToken(),
                               [&](const SpeedTestProgress&) { ++reports; });
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!result.ok()) {
    fmt::print("speed test failed: {}\n", result.error().to_string());
    return 1;
  }
  fmt::print("Speed test against the loopback stand-in (6 + 3 workers, 8 s phases):\n");
  fmt::print(
      "  down {:.0f} Mbit/s, up {:.0f} Mbit/s, {} progress reports, {:.2f} s in all, "
      "{} downloads and {} uploads answered\n",
      result->down_mbps, result->up_mbps, reports, seconds, service.downloads(), service.uploads());
  return 0;
}
