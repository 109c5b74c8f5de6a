// The download manager against aria2 on the same files, and the cost of an idle Manager.
//
//   vyk_manager_bench [--small N] [--large N] [--large-mib N] [--idle-seconds N]
//
// 1. Makes N small files of 256 KiB and N large files (256 MiB each by default) in a temporary
//    folder and serves them with a loopback nginx.
// 2. Runs vyk-fetch (beside this program) on every address at once (max_concurrent 0), then
//    `aria2c -i LIST -j 200 -x16` on the same addresses, each into a folder of its own; reports
//    wall time and peak resident memory of each, and checks every file.
// 3. Starts a Manager on a data folder holding 1,000 finished downloads, lets it idle, and
//    reports the share of one core its ticker and scheduler used.
//
// Figures go to standard output as "key value" lines.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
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

// A Manager on 1,000 finished downloads, idle for `seconds`: the share of one core it used.
double idle_cpu_share(const fs::path& dir, int seconds) {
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
  if (!m.ok()) return -1;
  // The first ticks and the first scheduler pass are part of starting; measure after them.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  m.value()->shutdown();
  return used / wall;
}

}  // namespace

int main(int argc, char** argv) {
  int small = 200, large = 4, idle_seconds = 30;
  std::uint64_t large_mib = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const long v = std::strtol(argv[i + 1], nullptr, 10);
    if (flag == "--small")
      small = static_cast<int>(v);
    else if (flag == "--large")
      large = static_cast<int>(v);
    else if (flag == "--large-mib")
      large_mib = static_cast<std::uint64_t>(v);
    else if (flag == "--idle-seconds")
      idle_seconds = static_cast<int>(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  vyk::log::silence();
  const fs::path self_dir = fs::read_symlink("/proc/self/exe").parent_path();
  vyk::test::TempDir work;
  const fs::path source = work.path() / "source";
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
    return 1;
  }
  std::vector<std::string> urls;
  for (const auto& n : names) urls.push_back(nginx->url("/" + n));
  std::printf("files %d x 256 KiB + %d x %llu MiB\n", small, large,
              static_cast<unsigned long long>(large_mib));

  // vyk-fetch, everything at once.
  const fs::path vyk_out = work.path() / "vyk";
  std::vector<std::string> fetch = {(self_dir / "vyk-fetch").string(),
                                    "--data-dir",
                                    (work.path() / "vyk-data").string(),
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
  const fs::path aria_out = work.path() / "aria2";
  {
    std::ofstream list(work.path() / "list.txt");
    for (const auto& u : urls) list << u << "\n";
  }
  const RunResult a =
      run({"aria2c", "-q", "-i", (work.path() / "list.txt").string(), "-j", "200", "-x16", "-d",
           aria_out.string(), "--allow-overwrite=true", "--file-allocation=none"});
  std::printf("aria2_status %d\naria2_seconds %.2f\naria2_max_rss_mib %.1f\naria2_bad_files %zu\n",
              a.status, a.seconds, a.max_rss_kib / 1024.0, check_folder(source, aria_out, names));
  fs::remove_all(vyk_out);
  fs::remove_all(aria_out);

  const double share = idle_cpu_share(work.path(), idle_seconds);
  std::printf("idle_1000_downloads_core_share %.4f\n", share);
  return 0;
}
