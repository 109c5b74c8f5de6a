// The start on journals that no run writes, and on the largest one a start still reads: how long
// loading the state files takes, the peak memory of the process that loads them, and how much it
// logs.
//
//   vyk_journal_bench [--valid-mib N]
//
// Cases, each loaded by a process of its own (its peak resident memory is its own; wait4):
//   valid       N MiB (200 by default) of journal lines of distinct downloads, as a run whose
//               saves all failed leaves them; read whole.
//   gib         1 GiB of such lines: larger than any run writes, set aside without being read.
//   long-line   one line of 200 MB, then a line of a download: the first is passed over.
//   bad-lines   2,000,000 lines that do not read: the first few are logged, then their count.
// The files are sparse where their content does not matter (the 1 GiB file, the long line).
//
// Figures go to standard output as "key value" lines: <case>_seconds (wall), <case>_cpu_seconds
// (user and system, of every thread), <case>_peak_mib, <case>_log_bytes and <case>_downloads (the
// downloads the start found).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "engine/core/json_write.h"
#include "engine/core/log.h"
#include "engine/records/state_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

vyk::DownloadRecord download(std::uint64_t id) {
  vyk::DownloadRecord r;
  r.id = id;
  r.file_name = fmt::format("download-{}.zip", id);
  r.url = "https://downloads.example.org/releases/" + r.file_name;
  r.save_dir = "/home/user/Downloads/Compressed";
  r.category = "Compressed";
  r.status = vyk::DownloadStatus::Paused;
  r.headers = {{"Cookie", "session=0123456789abcdef0123456789abcdef"}};
  r.segments = {vyk::Segment{.start = 0, .end = 1'000'000, .durable = 250'000}};
  return r;
}

std::string line(std::uint64_t seq, const vyk::DownloadRecord& r) {
  return fmt::format(R"({{"seq":{},"download":{}}})", seq, vyk::json::to_json(r)) + "\n";
}

// Lines of distinct downloads up to `bytes`.
void write_valid(const fs::path& path, std::uint64_t bytes) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  std::uint64_t written = 0;
  for (std::uint64_t id = 1; written < bytes; ++id) {
    const std::string l = line(id, download(id));
    std::fwrite(l.data(), 1, l.size(), out);
    written += l.size();
  }
  std::fclose(out);
}

// Loads the state of `dir` in a child process; prints the case's figures.
void measure(const std::string& name, const fs::path& dir) {
  const fs::path log = dir.parent_path() / (name + ".log");
  std::fflush(stdout);
  const auto started = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    auto state = vyk::load_state(dir);
    std::fprintf(stdout, "%s_downloads %zu\n", name.c_str(),
                 state.ok() ? state.value().persisted.downloads.size() : 0);
    std::fflush(stdout);
    ::_exit(state.ok() ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const auto cpu = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  std::printf("%s_seconds %.3f\n%s_cpu_seconds %.3f\n%s_peak_mib %.1f\n%s_log_bytes %ju\n",
              name.c_str(), seconds, name.c_str(), cpu(usage.ru_utime) + cpu(usage.ru_stime),
              name.c_str(), static_cast<double>(usage.ru_maxrss) / 1024.0, name.c_str(),
              static_cast<std::uintmax_t>(fs::file_size(log)));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t valid_mib = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--valid-mib" && i + 1 < argc) {
      valid_mib = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: vyk_journal_bench [--valid-mib N]\n");
      return 2;
    }
  }
  vyk::test::TempDir root;
  const auto folder = [&](const std::string& name) {
    const fs::path dir = root.path() / name;
    fs::create_directories(dir);
    return dir;
  };

  {
    const fs::path dir = folder("valid");
    write_valid(dir / vyk::kJournalFileName, valid_mib << 20);
    measure("valid", dir);
  }
  {
    const fs::path dir = folder("gib");
    const int fd = ::open((dir / vyk::kJournalFileName).c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0 || ::ftruncate(fd, off_t{1} << 30) != 0) return 1;
    ::close(fd);
    measure("gib", dir);
  }
  {
    const fs::path dir = folder("long-line");
    const fs::path path = dir / vyk::kJournalFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0 || ::ftruncate(fd, 200'000'000) != 0) return 1;
    const std::string rest = "\n" + line(1, download(1));
    if (::pwrite(fd, rest.data(), rest.size(), 200'000'000) != static_cast<ssize_t>(rest.size()))
      return 1;
    ::close(fd);
    measure("long-line", dir);
  }
  {
    const fs::path dir = folder("bad-lines");
    std::FILE* out = std::fopen((dir / vyk::kJournalFileName).c_str(), "w");
    for (int i = 0; i < 2'000'000; ++i) std::fputs("{\"seq\": \"not a number\"}\n", out);
    std::fclose(out);
    measure("bad-lines", dir);
  }
  return 0;
}
