// The stream download benchmark: a 300-piece stream (ten minutes of 1 Mbit/s video made by
// ffmpeg, pieces of two seconds) served from loopback by a server that answers like a distant one
// (50 ms before each response, then about 2 MB/s per response), downloaded in one run by
//   - the HLS job with 8 workers,
//   - yt-dlp -N 8 --hls-prefer-native (its own parallel fragment downloader),
//   - ffmpeg -i URL -c copy (one fragment after the other),
// each in a process of its own, measuring wall time and peak resident memory. The job's output
// must equal the decrypted, joined pieces byte for byte.
//
//   vyk_hls_bench [--data DIR] [--out-dir DIR] [--workers N] [--rate BYTES_PER_S] [--delay-ms MS]
//
// The stream is made once and kept in --data (default: bench-data/hls300 beside the build's bin).
// The downloads go to --out-dir: by default a folder on /dev/shm (a RAM file system) when there is
// one, so that the disk's own write speed does not decide the race (the job flushes every piece
// and the joined file to disk, as resuming after a crash needs; the others do not); pass a folder
// on a disk to include it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/hls_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  std::string name;
  int status = -1;
  double seconds = 0;
  double peak_mib = 0;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a program to its end; its time and peak resident memory.
Run measure(std::string name, const std::vector<std::string>& argv) {
  Run run{std::move(name)};
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  return run;
}

// The pacing server as a child process; its port.
struct Server {
  pid_t pid = -1;
  int port = 0;
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void start_server(Server& server, const fs::path& program, const fs::path& root, std::uint64_t rate,
                  int delay_ms) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  server.pid = ::fork();
  if (server.pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::execl(program.c_str(), program.c_str(), root.c_str(), std::to_string(rate).c_str(),
            std::to_string(delay_ms).c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  FILE* out = ::fdopen(fds[0], "r");
  if (std::fscanf(out, "port %d", &server.port) != 1) throw std::runtime_error("no server");
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  fs::path data = bin.parent_path() / "bench-data" / "hls300";
  fs::path out = fs::is_directory("/dev/shm") ? fs::path("/dev/shm/vyk-hls-bench") : data / "out";
  unsigned workers = 8;
  std::uint64_t rate = 2'000'000;
  int delay_ms = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--data") data = argv[i + 1];
    if (opt == "--out-dir") out = argv[i + 1];
    if (opt == "--workers") workers = static_cast<unsigned>(std::stoul(argv[i + 1]));
    if (opt == "--rate") rate = std::stoull(argv[i + 1]);
    if (opt == "--delay-ms") delay_ms = std::stoi(argv[i + 1]);
  }

  // The stream, made once.
  const fs::path stream_dir = data / "stream";
  const fs::path expected_file = data / "expected.ts";
  if (!fs::exists(expected_file)) {
    std::printf("making the stream with ffmpeg (once) ...\n");
    fs::remove_all(stream_dir);
    vyk::test::HlsStreamSpec shape;
    shape.seconds = 600;
    shape.piece_seconds = 2;
    shape.width = 640;
    shape.height = 360;
    shape.fps = 25;
    shape.video_kbps = 1000;
    shape.audio = false;
    const auto stream = vyk::test::make_hls_stream(stream_dir, "index", shape);
    std::ofstream(expected_file, std::ios::binary) << stream.expected;
  }
  std::size_t pieces = 0;
  for (const auto& e : fs::directory_iterator(stream_dir)) pieces += e.path().extension() == ".ts";
  std::printf("stream: %zu pieces, %.1f MB; server: %.1f MB/s per response, %d ms before each\n",
              pieces, static_cast<double>(fs::file_size(expected_file)) / 1e6,
              static_cast<double>(rate) / 1e6, delay_ms);
  std::printf("downloads into %s\n", out.c_str());
  std::fflush(stdout);

  Server server;
  start_server(server, bin / "vyk_pacing_server", stream_dir, rate, delay_ms);
  const std::string url = fmt::format("http://127.0.0.1:{}/index.m3u8", server.port);

  fs::remove_all(out);
  for (const char* d : {"vyk", "yt-dlp", "ffmpeg"}) fs::create_directories(out / d);

  // Keep the children's memory figures their own: this process stays small while they run.
  std::vector<Run> runs;
  runs.push_back(measure(
      fmt::format("vyk HLS job, {} workers", workers),
      {(bin / "vyk_hls_fetch").string(), url, (out / "vyk").string(), std::to_string(workers)}));
  runs.push_back(
      measure(fmt::format("yt-dlp -N {} --hls-prefer-native", workers),
              {"yt-dlp", "--ignore-config", "--no-cache-dir", "-q", "--no-progress", "--no-part",
               "--fixup", "never", "--hls-prefer-native", "-N", std::to_string(workers), "-o",
               (out / "yt-dlp" / "video.ts").string(), url}));
  runs.push_back(
      measure("ffmpeg -c copy", {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", url,
                                 "-c", "copy", (out / "ffmpeg" / "video.ts").string()}));

  std::printf("\n%-36s %10s %12s %8s\n", "downloader", "wall (s)", "peak RSS", "exit");
  for (const auto& r : runs) {
    std::printf("%-36s %10.2f %8.1f MiB %8d\n", r.name.c_str(), r.seconds, r.peak_mib, r.status);
  }

  // Read only now: a forked child counts the memory its parent held at the fork as its own.
  const std::string expected = read_all(expected_file);
  std::string ours;
  for (const auto& e : fs::directory_iterator(out / "vyk")) ours = read_all(e.path());
  const bool identical = ours == expected;
  const bool ytdlp_identical = read_all(out / "yt-dlp" / "video.ts") == expected;
  std::printf("\nvyk output identical to the joined pieces: %s (%zu bytes)\n",
              identical ? "yes" : "NO", ours.size());
  std::printf("yt-dlp output identical to the joined pieces: %s\n", ytdlp_identical ? "yes" : "no");

  const Run& vyk = runs[0];
  const Run& ytdlp = runs[1];
  const Run& ffmpeg = runs[2];
  const bool faster_than_ytdlp = vyk.seconds <= ytdlp.seconds;
  const bool third_of_ffmpeg = vyk.seconds <= ffmpeg.seconds / 3;
  const bool small = vyk.peak_mib < 64;
  std::printf(
      "\ngoals: no slower than yt-dlp: %s (%.2fx); at most a third of ffmpeg: %s (%.2fx); "
      "peak RSS under 64 MiB: %s; identical output: %s\n",
      faster_than_ytdlp ? "met" : "MISSED", vyk.seconds / ytdlp.seconds,
      third_of_ffmpeg ? "met" : "MISSED", vyk.seconds / ffmpeg.seconds, small ? "met" : "MISSED",
      identical ? "met" : "MISSED");
  fs::remove_all(out);
  return vyk.status == 0 && identical && faster_than_ytdlp && third_of_ffmpeg && small ? 0 : 1;
}
