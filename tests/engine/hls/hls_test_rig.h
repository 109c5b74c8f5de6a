#pragma once
// Helpers of the HLS tests: serving a stream's files from the loopback server, and a download's
// context (record, counters, client) as the manager would hand it to the job.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/hls/hls_work.h"
#include "engine/transfer/http_client.h"
#include "engine/transfer/job_context.h"
#include "tests/support/hls_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace vyk::test {

// How long the tests' fetches wait for a loopback server that sends nothing: generous, so that a
// busy machine's pause is not taken for a stalled server. Tests of the stall limit set their own.
inline constexpr std::chrono::seconds kTestReadTimeout{30};

// Routes every file of `dir` and its sub-folders under `prefix` ("/plain/..."), with `options`
// for each (content set here).
inline void serve_tree(TestHttpServer& server, const std::filesystem::path& dir,
                       const std::string& prefix, FileOptions options = {}) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string path = prefix + "/" + entry.path().filename().string();
    if (entry.is_directory()) {
      serve_tree(server, entry.path(), path, options);
    } else if (entry.is_regular_file()) {
      options.content = std::make_shared<const std::string>(*read_file(entry.path()));
      server.route(path, serve_file(options));
    }
  }
}

// Serves a playlist text at `path`.
inline void serve_text(TestHttpServer& server, const std::string& path, std::string text) {
  server.route(path, serve_file({.content = std::make_shared<const std::string>(std::move(text)),
                                 .content_type = "application/vnd.apple.mpegurl"}));
}

inline HttpClient test_client() {
  auto client = build_http_client("VykTest/1");
  if (!client.ok()) throw std::runtime_error("no HTTP client");
  return std::move(client).value();
}

// The context of one download of `url` into `save_dir`, named `file_name`, with a stream part.
struct JobRig {
  explicit JobRig(const std::string& url, const std::filesystem::path& save_dir,
                  std::string file_name = "index.m3u8") {
    context.record = std::make_shared<LockedRecord>();
    DownloadRecord& r = context.record->record;
    r.id = 1;
    r.url = url;
    r.file_name = std::move(file_name);
    r.save_dir = save_dir.string();
    r.stream = StreamState{};
    context.transfer.stats = std::make_shared<LiveStats>();
    context.transfer.stats->connection_limit = 4;
    context.transfer.limiter = std::make_shared<SpeedLimiter>(0);
    context.transfer.client = test_client();
    context.transfer.read_timeout = kTestReadTimeout;
    context.transfer.max_retries = 3;
    context.on_save = [saves = saves] { saves->fetch_add(1); };
  }
  DownloadRecord record() const {
    std::lock_guard lock(context.record->mutex);
    return context.record->record;
  }
  void edit(const std::function<void(DownloadRecord&)>& fn) {
    std::lock_guard lock(context.record->mutex);
    fn(context.record->record);
  }
  std::filesystem::path output() const {
    const DownloadRecord r = record();
    return std::filesystem::path(r.save_dir) / r.file_name;
  }

  JobContext context;
  std::shared_ptr<std::atomic<int>> saves = std::make_shared<std::atomic<int>>(0);
};

// The shared work of fetches made outside a job.
inline std::shared_ptr<HlsWork> make_work(const std::string& base_url) {
  auto work = std::make_shared<HlsWork>();
  work->request.url = base_url;
  work->transfer.client = test_client();
  work->transfer.read_timeout = kTestReadTimeout;
  work->transfer.max_retries = 0;
  work->transfer.stats = std::make_shared<LiveStats>();
  work->transfer.limiter = std::make_shared<SpeedLimiter>(0);
  return work;
}

}  // namespace vyk::test
