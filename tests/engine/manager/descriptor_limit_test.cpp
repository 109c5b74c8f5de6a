// vyk-fetch, the real Manager as a child process, started under a limit on open files
// (RLIMIT_NOFILE) as a desktop session or a shell's ulimit would start it: the soft limit is raised
// to the hard one at start, and downloads that still find no descriptor wait for one instead of
// failing or spending retries against the server.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <map>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::Request;
using test::TempDir;

// vyk-fetch started with RLIMIT_NOFILE at soft:hard, its output and errors in files.
class LimitedFetch {
 public:
  LimitedFetch(const std::vector<std::string>& args, rlim_t soft, rlim_t hard, const fs::path& out)
      : out_(out), err_(out.string() + ".err") {
    const std::string program =
        (fs::read_symlink("/proc/self/exe").parent_path() / "vyk-fetch").string();
    std::vector<std::string> owned = {program};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out_fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      const rlimit limit{soft, hard};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    EXPECT_GT(pid_, 0);
  }
  ~LimitedFetch() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The exit status, or -1 when it did not end within `timeout`.
  int wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return *status_;
  }

  std::string err() const { return test::read_file(err_).value_or(""); }

  // The texts of the downloads that failed, each with its count.
  std::map<std::string, int> failures() const {
    std::map<std::string, int> out;
    std::istringstream in(test::read_file(out_).value_or(""));
    for (std::string line; std::getline(in, line);) {
      const auto event = nlohmann::json::parse(line);
      if (event["type"] == "failed") ++out[event["data"].value("error", std::string("?"))];
    }
    return out;
  }

 private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The soft and the hard limit on open files of a running process, as /proc shows them.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::istringstream in(test::read_file(fmt::format("/proc/{}/limits", pid)).value_or(""));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

class DescriptorLimit : public ::testing::Test {
 protected:
  std::vector<std::string> base_args() const {
    return {"--data-dir", (dir_.path() / "data").string(),
            "--set",      fmt::format("download_dir={}", nlohmann::json(files().string()).dump()),
            "--set",      "organize_by_category=false",
            "--set",      "max_concurrent=0"};
  }
  fs::path files() const { return dir_.path() / "files"; }

  TempDir dir_;
  test::TestHttpServer server_;
};

TEST_F(DescriptorLimit, SoftLimitIsRaisedToTheHardOneAtStart) {
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  const rlim_t hard = std::min<rlim_t>(ours.rlim_max, 4096);
  ASSERT_GT(hard, 64u);

  // The download is held until the limits have been read, so the process is surely running.
  auto content = test::make_content(1000);
  auto file = test::serve_file({.content = content});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_.route("/held.bin", [file, released](const Request& r) {
    released.wait_for(60s);
    return file(r);
  });
  auto args = base_args();
  args.push_back(server_.url("/held.bin"));
  LimitedFetch run(args, 64, hard, dir_.path() / "out.jsonl");
  const bool asked = server_.wait_for_requests(1, 60s);
  const auto limits = open_file_limits(run.pid());
  release.set_value();
  ASSERT_TRUE(asked) << run.err();
  EXPECT_EQ(limits.first, std::to_string(hard));
  EXPECT_EQ(limits.second, std::to_string(hard));
  EXPECT_EQ(run.wait(60s), 0) << run.err();
}

// Many downloads at once, several connections each, and two streams, under a hard limit far
// below what they would hold together: every one completes, none fails for a lack of
// descriptors, and no connection retry is spent on it.
TEST_F(DescriptorLimit, EveryDownloadCompletesWhenDescriptorsRunOut) {
  constexpr int kFiles = 40;
  constexpr int kPieces = 12;
  // Paced, so that the downloads overlap and all want their descriptors at the same time.
  auto content = test::make_content(512 * 1024);
  for (int i = 0; i < kFiles; ++i) {
    server_.route(fmt::format("/f/{:02}.bin", i),
                  test::serve_file({.content = content, .pace = 1024 * 1024}));
  }
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  std::string joined;
  for (int i = 0; i < kPieces; ++i) {
    auto piece = test::make_content(16 * 1024, static_cast<std::uint32_t>(100 + i));
    joined += *piece;
    server_.route(fmt::format("/s/{}.ts", i),
                  test::serve_file({.content = piece, .pace = 64 * 1024}));
    playlist += fmt::format("#EXTINF:1.0,\n{}.ts\n", i);
  }
  playlist += "#EXT-X-ENDLIST\n";
  server_.route("/s/index.m3u8",
                test::serve_file({.content = std::make_shared<const std::string>(playlist),
                                  .content_type = "application/vnd.apple.mpegurl"}));

  auto args = base_args();
  for (const char* setting : {"max_connections=4", "min_segment_kib=128"}) {
    args.push_back("--set");
    args.push_back(setting);
  }
  for (int i = 0; i < kFiles; ++i) args.push_back(server_.url(fmt::format("/f/{:02}.bin", i)));
  for (int i = 0; i < 2; ++i) args.push_back(server_.url("/s/index.m3u8"));

  // Room for the program itself and a few downloads, far from the 40 x 4 connections (each a
  // socket and a handle on its part file) and the streams' pieces that run together.
  constexpr rlim_t kLimit = 64;
  LimitedFetch run(args, kLimit, kLimit, dir_.path() / "out.jsonl");
  const int status = run.wait(300s);
  EXPECT_EQ(status, 0) << run.err();
  EXPECT_TRUE(run.failures().empty()) << ::testing::PrintToString(run.failures());
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(test::read_file(files() / fmt::format("{:02}.bin", i)) == *content) << i;
  }
  // The two streams, whatever names they took.
  int streams = 0;
  for (const auto& entry : fs::directory_iterator(files())) {
    if (entry.path().extension() != ".ts") continue;
    ++streams;
    EXPECT_TRUE(test::read_file(entry.path()) == joined) << entry.path();
  }
  EXPECT_EQ(streams, 2);
  const std::string log = run.err();
  EXPECT_EQ(log.find("connection error ("), std::string::npos) << log;
  EXPECT_EQ(log.find("first connection failed ("), std::string::npos) << log;
  EXPECT_EQ(log.find("video piece "), std::string::npos) << log;
}

}  // namespace
}  // namespace vyk
