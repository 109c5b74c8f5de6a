#pragma once
// A download as the manager would hand it to the HTTP job: a record, live counters, a limiter, a
// client and a token, with a save folder of its own.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/transfer/http_job.h"
#include "engine/transfer/job_context.h"
#include "tests/support/temp_dir.h"

namespace vyk::test {

struct JobHarness {
  explicit JobHarness(std::string url, std::string file_name = "file.bin");

  // Settings of a test: short timeouts, few retries.
  JobContext context;
  TempDir dir;
  std::atomic<int> saves{0};

  DownloadRecord record() const;
  void edit(const std::function<void(DownloadRecord&)>& change);
  std::filesystem::path final_path() const;
  std::filesystem::path part_path() const;
  Result<JobOutcome> run() { return run_http_job(context); }
};

}  // namespace vyk::test
