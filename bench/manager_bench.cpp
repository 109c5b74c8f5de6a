// The download manager against aria2 on the same files, the cost of an idle Manager, and how
// soon a new download begins.
//
//   vyk_manager_bench [--small N] [--large N] [--large-mib N] [--idle-seconds N]
//                     [--adds N] [--history N] [--skip-compare] [--skip-idle] [--skip-start]
//
// 1. Makes N small files of 256 KiB and N large files (256 MiB each by default) in a temporary
//    folder and serves them with a loopback nginx.
// 2. Runs vyk-fetch (beside this program) on every address at once (max_concurrent 0), then
//    `aria2c -i LIST -j 200 -x16` on the same addresses, each into a folder of its own; reports
//    wall time and peak resident memory of each, and checks every file.
// 3. Starts a Manager on a data folder holding 1,000 finished downloads, lets it idle, and
//    reports the share of one core its ticker and scheduler used, and how often it replaced
//    downloads.json and settings.json meanwhile.
// 4. How soon a new download begins: a Manager in this process adds a 5 KB file from a loopback
//    server, started, waits for its end, and so N times (5 by default), on an empty data folder
//    and on one of a long history (100,000 downloads by default, made by vyk_app_bench_data);
//    the time from the add to the server's first request and to the completed event. Then
//    vyk-fetch on ten 5 KB files with its default of one download at once: wall time.
//
// Figures go to standard output as "key value" lines.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/manager/manager.h"
#include "engine/records/persisted.h"
#include "engine/records/state_files.h"
#include "tests/support/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct RunResult {
  int status = -1;
  double seconds = 0;
  long max_rss_kib = 0;
};

// Runs a program to its end with its output discarded; its wall time and peak memory.
RunResult run(const std::vector<std::string>& args) {
  RunResult out;
  const auto start = Clock::now();
  const pid_t pid = vyk::test::start_child(args, "/dev/null", "/dev/null");
  if (pid < 0) return out;
  int st = 0;
  rusage usage{};
  wait4(pid, &st, 0, &usage);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  out.max_rss_kib = usage.ru_maxrss;
  return out;
}

void write_random(const fs::path& p, std::uint64_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::ofstream out(p, std::ios::binary);
  for (std::uint64_t left = size; left > 0;) {
    for (auto& w : block) w = rng();
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

bool same_files(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb || fs::file_size(a) != fs::file_size(b)) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() ||
        !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) {
      return false;
    }
  }
  return true;
}

std::size_t check_folder(const fs::path& source, const fs::path& folder,
                         const std::vector<std::string>& names) {
  std::size_t bad = 0;
  for (const auto& n : names) bad += same_files(source / n, folder / n) ? 0 : 1;
  return bad;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// vyk-fetch and aria2 on the same files from a loopback nginx, everything at once. False when
// nginx is not there.
bool compare_with_aria2(const fs::path& work, int small, int large, std::uint64_t large_mib) {
  const fs::path self_dir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path source = work / "source";
  fs::create_directories(source);
  std::vector<std::string> names;
  for (int i = 0; i < small; ++i) {
    names.push_back(fmt::format("small-{:03}.bin", i));
    write_random(source / names.back(), 256 * 1024, static_cast<std::uint64_t>(i) + 1);
  }
  for (int i = 0; i < large; ++i) {
    names.push_back(fmt::format("large-{}.bin", i));
    write_random(source / names.back(), large_mib << 20, static_cast<std::uint64_t>(i) + 1000);
  }
  auto nginx = vyk::test::NginxServer::start({.root = source, .locations = ""});
  if (!nginx) {
    std::fprintf(stderr, "nginx is not available\n");
    return false;
  }
  std::vector<std::string> urls;
  for (const auto& n : names) urls.push_back(nginx->url("/" + n));
  std::printf("files %d x 256 KiB + %d x %llu MiB\n", small, large,
              static_cast<unsigned long long>(large_mib));

  // vyk-fetch, everything at once.
  const fs::path vyk_out = work / "vyk";
  std::vector<std::string> fetch = {(self_dir / "vyk-fetch").string(),
                                    "--data-dir",
                                    (work / "vyk-data").string(),
                                    "--set",
                                    fmt::format("download_dir=\"{}\"", vyk_out.string()),
                                    "--set",
                                    "organize_by_category=false",
                                    "--set",
                                    "max_concurrent=0"};
  fetch.insert(fetch.end(), urls.begin(), urls.end());
  const RunResult v = run(fetch);
  std::printf("vyk_status %d\nvyk_seconds %.2f\nvyk_max_rss_mib %.1f\nvyk_bad_files %zu\n",
              v.status, v.seconds, v.max_rss_kib / 1024.0, check_folder(source, vyk_out, names));

  // aria2 on the same addresses.
  const fs::path aria_out = work / "aria2";
  {
    std::ofstream list(work / "list.txt");
    for (const auto& u : urls) list << u << "\n";
  }
  const RunResult a =
      run({"aria2c", "-q", "-i", (work / "list.txt").string(), "-j", "200", "-x16", "-d",
           aria_out.string(), "--allow-overwrite=true", "--file-allocation=none"});
  std::printf("aria2_status %d\naria2_seconds %.2f\naria2_max_rss_mib %.1f\naria2_bad_files %zu\n",
              a.status, a.seconds, a.max_rss_kib / 1024.0, check_folder(source, aria_out, names));
  std::fflush(stdout);
  fs::remove_all(vyk_out);
  fs::remove_all(aria_out);
  fs::remove_all(source);
  return true;
}

// What a state file is now: a new save gives a new file (a new inode) or at least new times.
struct FileStamp {
  ino_t inode = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

struct IdleResult {
  double core_share = -1;
  int state_writes = 0;     // new downloads.json files
  int settings_writes = 0;  // new settings.json files
};

// A Manager on 1,000 finished downloads, idle for `seconds`: the share of one core it used, and
// how often it replaced its state files (looked at every 100 ms).
IdleResult idle_run(const fs::path& dir, int seconds) {
  IdleResult out;
  vyk::Persisted p;
  p.next_id = 1001;
  for (std::uint64_t id = 1; id <= 1000; ++id) {
    vyk::DownloadRecord r;
    r.id = id;
    r.url = fmt::format("http://127.0.0.1:9/f{}.bin", id);
    r.file_name = fmt::format("f{}.bin", id);
    r.save_dir = (dir / "files").string();
    r.category = "Programs";
    r.status = vyk::DownloadStatus::Completed;
    r.size = 262144;
    r.downloaded = 262144;
    r.resumable = true;
    r.created_at = vyk::now_utc();
    r.finished_at = r.created_at;
    p.downloads.push_back(std::move(r));
  }
  const fs::path data = dir / "idle-data";
  fs::create_directories(data);
  std::ofstream(data / "downloads.json") << vyk::serialize_persisted(p);
  auto m = vyk::Manager::start(data, vyk::make_event_callback([](const vyk::EngineEvent&) {}));
  if (!m.ok()) return out;
  // The first ticks and the first scheduler pass are part of starting (the built-in queues are
  // added then and saved); measure after them.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto state = stamp_of(data / "downloads.json");
  auto settings = stamp_of(data / "settings.json");
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (const auto now = stamp_of(data / "downloads.json"); now != state) {
      state = now;
      ++out.state_writes;
    }
    if (const auto now = stamp_of(data / "settings.json"); now != settings) {
      settings = now;
      ++out.settings_writes;
    }
  }
  const double used = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  m.value()->shutdown();
  out.core_share = used / wall;
  return out;
}

struct Latencies {
  std::vector<double> first_request_ms;
  std::vector<double> done_ms;
  int failed = 0;
};

// `adds` downloads of a 5 KB file added one after the other to a Manager on `data`, each started
// and waited for: from the add to the server's first request, and to the completed event.
Latencies add_latencies(const fs::path& data, const fs::path& out_dir, int adds) {
  Latencies out;
  vyk::test::TestHttpServer server;
  const auto file = vyk::test::serve_file({.content = vyk::test::make_content(5 * 1024)});
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Clock::time_point> first_request;
  std::set<std::uint64_t> ended;
  for (int i = 0; i < adds; ++i) {
    server.route(fmt::format("/small-{}.bin", i), [&, file](const vyk::test::Request& r) {
      {
        std::lock_guard lock(mutex);
        first_request.try_emplace(r.path(), Clock::now());
      }
      return file(r);
    });
  }
  auto started = vyk::Manager::start(data, vyk::make_event_callback([&](vyk::EngineEvent e) {
                                       std::optional<std::uint64_t> id;
                                       if (const auto* c = std::get_if<vyk::CompletedEvent>(&e))
                                         id = c->download.record.id;
                                       if (const auto* f = std::get_if<vyk::FailedEvent>(&e))
                                         id = f->download.record.id;
                                       if (!id) return;
                                       std::lock_guard lock(mutex);
                                       ended.insert(*id);
                                       changed.notify_all();
                                     }));
  if (!started.ok()) {
    std::fprintf(stderr, "Manager::start: %s\n", started.error().to_string().c_str());
    return out;
  }
  auto manager = std::move(started).value();
  // A user's first add comes a moment after the start.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int i = 0; i < adds; ++i) {
    const std::string path = fmt::format("/small-{}.bin", i);
    const auto t0 = Clock::now();
    auto added =
        manager->add({.url = server.url(path), .save_dir = out_dir.string(), .start = true});
    if (!added.ok()) {
      ++out.failed;
      continue;
    }
    const std::uint64_t id = added.value().record.id;
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended.contains(id); })) {
      ++out.failed;
      continue;
    }
    const auto done = Clock::now();
    const auto ms = [&](Clock::time_point t) {
      return std::chrono::duration<double, std::milli>(t - t0).count();
    };
    out.done_ms.push_back(ms(done));
    if (const auto it = first_request.find(path); it != first_request.end()) {
      out.first_request_ms.push_back(ms(it->second));
    }
    lock.unlock();
    // Apart enough that each add finds the Manager as a user's next click would.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  (void)manager->shutdown();
  return out;
}

void print_latencies(std::string_view name, Latencies l) {
  const auto line = [&](std::string_view what, std::vector<double> v) {
    if (v.empty()) {
      fmt::print("{}_{}_ms none\n", name, what);
      return;
    }
    // In the order of the adds: the first add to a long history also builds its index of names.
    std::string each;
    for (std::size_t i = 0; i < v.size(); ++i) each += fmt::format("{}{:.1f}", i ? " " : "", v[i]);
    std::sort(v.begin(), v.end());
    fmt::print("{}_{}_ms median {:.1f} max {:.1f} ({})\n", name, what, v[v.size() / 2], v.back(),
               each);
  };
  line("add_to_first_request", std::move(l.first_request_ms));
  line("add_to_completed", std::move(l.done_ms));
  if (l.failed > 0) fmt::print("{}_failed {}\n", name, l.failed);
  std::fflush(stdout);
}

// A data folder holding `records` downloads in the program's own format, made by
// vyk_app_bench_data beside this program.
bool make_history(const fs::path& self_dir, const fs::path& data, std::uint64_t records,
                  const fs::path& files) {
  const RunResult made = run({(self_dir / "vyk_app_bench_data").string(), data.string(),
                              std::to_string(records), files.string()});
  return made.status == 0;
}

// vyk-fetch on ten 5 KB files with its defaults (one download at once): wall time.
void ten_small_files(const fs::path& self_dir, const fs::path& work) {
  vyk::test::TestHttpServer server;
  std::vector<std::string> urls;
  for (int i = 0; i < 10; ++i) {
    const std::string path = fmt::format("/five-{}.bin", i);
    server.route(path, vyk::test::serve_file({.content = vyk::test::make_content(
                                                  5 * 1024, static_cast<std::uint32_t>(i) + 1)}));
    urls.push_back(server.url(path));
  }
  std::vector<std::string> fetch = {(self_dir / "vyk-fetch").string(), "--data-dir",
                                    (work / "ten-data").string(), "--set",
                                    fmt::format("download_dir=\"{}\"", (work / "ten").string())};
  fetch.insert(fetch.end(), urls.begin(), urls.end());
  const RunResult r = run(fetch);
  fmt::print("ten_5k_files_one_at_a_time_status {}\nten_5k_files_one_at_a_time_seconds {:.3f}\n",
             r.status, r.seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int small = 200, large = 4, idle_seconds = 30, adds = 5;
  std::uint64_t large_mib = 256, history = 100'000;
  bool compare = true, idle = true, start = true;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--skip-compare") {
      compare = false;
      continue;
    }
    if (flag == "--skip-idle") {
      idle = false;
      continue;
    }
    if (flag == "--skip-start") {
      start = false;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "option %s needs a value\n", flag.c_str());
      return 2;
    }
    const long v = std::strtol(argv[++i], nullptr, 10);
    if (flag == "--small")
      small = static_cast<int>(v);
    else if (flag == "--large")
      large = static_cast<int>(v);
    else if (flag == "--large-mib")
      large_mib = static_cast<std::uint64_t>(v);
    else if (flag == "--idle-seconds")
      idle_seconds = static_cast<int>(v);
    else if (flag == "--adds")
      adds = static_cast<int>(v);
    else if (flag == "--history")
      history = static_cast<std::uint64_t>(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  vyk::log::silence();
  const fs::path self_dir = fs::read_symlink("/proc/self/exe").parent_path();
  vyk::test::TempDir work;
  if (compare && !compare_with_aria2(work.path(), small, large, large_mib)) return 1;

  if (idle) {
    const IdleResult r = idle_run(work.path(), idle_seconds);
    std::printf("idle_1000_downloads_core_share %.4f\n", r.core_share);
    std::printf("idle_1000_downloads_state_writes %d\nidle_1000_downloads_settings_writes %d\n",
                r.state_writes, r.settings_writes);
    std::fflush(stdout);
  }

  if (start) {
    print_latencies("empty_history",
                    add_latencies(work.path() / "empty-data", work.path() / "empty-files", adds));
    const fs::path long_data = work.path() / "long-data";
    if (make_history(self_dir, long_data, history, work.path() / "long-files")) {
      fmt::print("history_records {}\n", history);
      print_latencies("long_history", add_latencies(long_data, work.path() / "long-added", adds));
    } else {
      std::fprintf(stderr, "vyk_app_bench_data failed\n");
    }
    ten_small_files(self_dir, work.path());
  }
  return 0;
}
