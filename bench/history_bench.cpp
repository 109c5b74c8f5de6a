// The download manager with a long history: how fast it starts, how much memory it holds and how
// much it writes while one download runs, and how long its saves hold the state lock.
//
//   vyk_history_bench [--records N] [--seconds S] [--rate BYTES] [--skip-fetch] [--skip-locks]
//
// 1. Writes a data folder holding N downloads (100,000 by default; all finished but 1 in 100
//    paused part-way) with vyk_app_bench_data, which writes the program's own format.
// 2. Runs vyk-fetch on it with one address served from loopback at RATE bytes a second (400,000
//    by default) over one connection, and watches the process from outside: the time until its
//    first event (the start: both files read, the address added), its resident memory, the bytes
//    it writes (/proc/PID/io) and every new downloads.json (a save) for S seconds (60 by default)
//    after the save that records the added download, and the longest gap between two progress
//    events (the ticker's 500 ms). Then SIGTERM: the time to exit and the peak resident memory
//    (wait4).
// 3. Starts a Manager on the same folder in this process, measures Manager::start (wall and
//    processor time), its memory, and then, while saves run back to back, how long a call that
//    takes the state lock (Manager::settings) waits at most, and how long each save takes.
//
// The peak memory of vyk-fetch is its VmHWM; wait4's figure is given too, and is the same unless
// this process was larger when it spawned the child.
//
// Figures go to standard output as "key value" lines.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/manager/manager.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

fs::path beside_me(std::string_view name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

// One field ("wchar", "write_bytes", "VmRSS", ...) of a /proc file of `pid`, as a number.
std::optional<std::uint64_t> proc_field(pid_t pid, std::string_view file, std::string_view key) {
  std::ifstream in(fmt::format("/proc/{}/{}", pid, file));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return std::nullopt;
}

struct FileId {
  ino_t inode = 0;
  std::uint64_t size = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_ino, static_cast<std::uint64_t>(st.st_size)};
}

std::uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The lines of `path` from byte `from` on that are complete; `from` moves past them.
std::vector<std::string> new_lines(const fs::path& path, std::uint64_t& from) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = rest.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(rest.substr(start, nl - start));
  }
  from += start;
  return lines;
}

struct Options {
  std::uint64_t records = 100'000;
  int seconds = 60;
  std::uint64_t rate = 400'000;
  bool fetch = true;
  bool locks = true;
};

// Processor time of this process so far (user and system), in seconds.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time of `pid` so far, from /proc/PID/stat.
double cpu_seconds_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void fetch_run(const Options& o, const fs::path& data, const fs::path& work) {
  const std::uint64_t size = o.rate * static_cast<std::uint64_t>(o.seconds + 120);
  vyk::test::TestHttpServer server;
  server.route("/big.bin",
               vyk::test::serve_file({.content = vyk::test::make_content(size), .pace = o.rate}));
  const fs::path out = work / "events.jsonl";
  const auto started = Clock::now();
  const pid_t pid =
      vyk::test::start_child({beside_me("vyk-fetch").string(), "--data-dir", data.string(), "--set",
                              "max_connections=1", server.url("/big.bin")},
                             out);
  if (pid < 0) {
    std::fprintf(stderr, "cannot start vyk-fetch\n");
    std::exit(1);
  }
  const fs::path state = data / "downloads.json";
  const auto before = file_id(state);

  // Start: the first event line (the added download starting).
  std::uint64_t read_to = 0;
  double start_seconds = -1;
  while (seconds_since(started) < 120) {
    if (!new_lines(out, read_to).empty()) {
      start_seconds = seconds_since(started);
      fmt::print("start_cpu_seconds {:.3f}\n", cpu_seconds_of(pid));
      fmt::print("peak_rss_at_start_mib {:.1f}\n",
                 static_cast<double>(proc_field(pid, "status", "VmHWM").value_or(0)) / 1024);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fmt::print("start_seconds {:.3f}\n", start_seconds);
  std::fflush(stdout);

  // The save that records the added download, then the window.
  std::optional<FileId> last = before;
  double first_save = -1;
  while (seconds_since(started) < 120) {
    if (const auto now = file_id(state); now && now != last) {
      last = now;
      first_save = seconds_since(started);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fmt::print("first_save_after_seconds {:.3f}\n", first_save);
  fmt::print("peak_rss_at_first_save_mib {:.1f}\n",
             static_cast<double>(proc_field(pid, "status", "VmHWM").value_or(0)) / 1024);

  const auto window_start = Clock::now();
  const std::uint64_t wchar0 = proc_field(pid, "io", "wchar").value_or(0);
  const std::uint64_t disk0 = proc_field(pid, "io", "write_bytes").value_or(0);
  const std::uint64_t out0 = file_size_or_zero(out);
  std::uint64_t saves = 0, saved_bytes = 0, max_rss_kib = 0, downloaded0 = 0, downloaded1 = 0;
  double max_gap = 0;
  std::optional<Clock::time_point> last_progress;
  bool downloaded_seen = false;
  while (seconds_since(window_start) < o.seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const auto now = file_id(state); now && now != last) {
      last = now;
      ++saves;
      saved_bytes += now->size;
    }
    max_rss_kib = std::max(max_rss_kib, proc_field(pid, "status", "VmRSS").value_or(0));
    for (const std::string& line : new_lines(out, read_to)) {
      if (!line.starts_with("{\"type\":\"progress\"")) continue;
      const auto t = Clock::now();
      if (last_progress) {
        max_gap = std::max(max_gap, std::chrono::duration<double>(t - *last_progress).count());
      }
      last_progress = t;
      const auto at = line.find("\"downloaded\":");
      if (at != std::string::npos) {
        const std::uint64_t d = std::strtoull(line.c_str() + at + 13, nullptr, 10);
        if (!downloaded_seen) downloaded0 = d;
        downloaded_seen = true;
        downloaded1 = d;
      }
    }
  }
  const double window = seconds_since(window_start);
  const std::uint64_t wchar = proc_field(pid, "io", "wchar").value_or(0) - wchar0;
  const std::uint64_t disk = proc_field(pid, "io", "write_bytes").value_or(0) - disk0;
  const std::uint64_t events = file_size_or_zero(out) - out0;
  const std::uint64_t body = downloaded1 - downloaded0;
  fmt::print("window_seconds {:.1f}\n", window);
  fmt::print("saves_in_window {}\n", saves);
  fmt::print("state_bytes_written {}\n", saved_bytes);
  fmt::print("state_bytes_per_second {:.0f}\n", static_cast<double>(saved_bytes) / window);
  fmt::print("wchar_bytes {} (download {} events {})\n", wchar, body, events);
  fmt::print("wchar_other_bytes_per_second {:.0f}\n",
             static_cast<double>(wchar - std::min(wchar, body + events)) / window);
  fmt::print("disk_write_bytes_per_second {:.0f}\n", static_cast<double>(disk) / window);
  fmt::print("max_progress_gap_seconds {:.3f}\n", max_gap);
  fmt::print("max_rss_in_window_mib {:.1f}\n", static_cast<double>(max_rss_kib) / 1024);

  fmt::print("peak_rss_before_exit_mib {:.1f}\n",
             static_cast<double>(proc_field(pid, "status", "VmHWM").value_or(0)) / 1024);
  const auto stopping = Clock::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  fmt::print("exit_seconds {:.3f}\n", seconds_since(stopping));
  fmt::print("exit_status {}\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  fmt::print("peak_rss_mib {:.1f}\n", static_cast<double>(usage.ru_maxrss) / 1024);
  fmt::print("peak_rss_per_file_size {:.2f}\n", static_cast<double>(usage.ru_maxrss) * 1024 /
                                                    static_cast<double>(before ? before->size : 1));
  std::fflush(stdout);
}

void lock_run(const fs::path& data) {
  const auto t0 = Clock::now();
  const double cpu0 = cpu_seconds();
  auto started = vyk::Manager::start(data, nullptr);
  if (!started.ok()) {
    std::fprintf(stderr, "Manager::start: %s\n", started.error().to_string().c_str());
    std::exit(1);
  }
  auto manager = std::move(started).value();
  fmt::print("manager_start_seconds {:.3f}\n", seconds_since(t0));
  fmt::print("manager_start_cpu_seconds {:.3f}\n", cpu_seconds() - cpu0);
  const auto rss = [] {
    return fmt::format(
        "rss {:.1f} MiB, peak {:.1f} MiB",
        static_cast<double>(proc_field(::getpid(), "status", "VmRSS").value_or(0)) / 1024,
        static_cast<double>(proc_field(::getpid(), "status", "VmHWM").value_or(0)) / 1024);
  };
  fmt::print("memory_after_start {}\n", rss());

  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> max_wait_us{0};
  std::thread prober([&] {
    while (!stop.load()) {
      const auto t = Clock::now();
      (void)manager->settings();
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t);
      if (us.count() > max_wait_us.load()) max_wait_us.store(us.count());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The first save writes every download's text; the later ones only digest the unchanged ones.
  const auto first = Clock::now();
  (void)manager->save_state();
  fmt::print("save_seconds_first {:.3f}\n", seconds_since(first));
  fmt::print("memory_after_first_save {}\n", rss());
  fmt::print("state_lock_max_wait_ms_first_save {:.1f}\n",
             static_cast<double>(max_wait_us.exchange(0)) / 1000);
  std::vector<double> saves;
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    (void)manager->save_state();
    saves.push_back(seconds_since(t));
  }
  stop.store(true);
  prober.join();
  std::sort(saves.begin(), saves.end());
  fmt::print("save_seconds_median {:.3f}\n", saves[saves.size() / 2]);
  fmt::print("save_seconds_max {:.3f}\n", saves.back());
  fmt::print("state_lock_max_wait_ms_later_saves {:.1f}\n",
             static_cast<double>(max_wait_us.load()) / 1000);
  const auto l = Clock::now();
  const auto listed = manager->list();
  fmt::print("list_seconds {:.3f} ({} downloads)\n", seconds_since(l), listed.size());
  (void)manager->shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--records") {
      o.records = std::stoull(next());
    } else if (a == "--seconds") {
      o.seconds = std::stoi(next());
    } else if (a == "--rate") {
      o.rate = std::stoull(next());
    } else if (a == "--skip-fetch") {
      o.fetch = false;
    } else if (a == "--skip-locks") {
      o.locks = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--records N] [--seconds S] [--rate BYTES] [--skip-fetch] "
                   "[--skip-locks]\n",
                   argv[0]);
      return 2;
    }
  }
  vyk::log::init();
  vyk::test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path downloads = dir.path() / "downloads";
  const pid_t maker =
      vyk::test::start_child({beside_me("vyk_app_bench_data").string(), data.string(),
                              std::to_string(o.records), downloads.string()},
                             dir.path() / "maker.out");
  int status = 0;
  if (maker < 0 || ::waitpid(maker, &status, 0) != maker || status != 0) {
    std::fprintf(stderr, "vyk_app_bench_data failed\n");
    return 1;
  }
  fmt::print("records {}\n", o.records);
  fmt::print("file_bytes {}\n", file_size_or_zero(data / "downloads.json"));
  std::fflush(stdout);
  // The fetch run first: a child's peak memory as wait4 gives it starts from this process's at
  // the spawn, which the lock run below would raise.
  const fs::path copy = dir.path() / "data-locks";
  if (o.locks) fs::copy(data, copy);
  if (o.fetch) fetch_run(o, data, dir.path());
  if (o.locks) lock_run(copy);
  return 0;
}
