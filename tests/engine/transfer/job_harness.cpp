/*
 * Builds a context that a job can run on directly, with no manager around it. Tests adjust the
 * context before run(), then look at the outcome through record() and the two paths. Access to the
 * record after construction goes through its mutex, because a job may be changing it on other
 * threads.
 */
#include "tests/engine/transfer/job_harness.h"

#include "engine/transfer/fsutil.h"

namespace vyk::test {

JobHarness::JobHarness(std::string url, std::string file_name) {
  context.record = std::make_shared<LockedRecord>();
  DownloadRecord& r = context.record->record;
  r.id = 1;
  r.url = std::move(url);
  r.file_name = std::move(file_name);
  r.save_dir = (dir.path() / "downloads").string();
  r.status = DownloadStatus::Downloading;
  context.transfer.stats = std::make_shared<LiveStats>();
  context.transfer.stats->connection_limit = 8;
  context.transfer.limiter = std::make_shared<SpeedLimiter>(0);
  context.transfer.client = build_http_client("vyk-test/1.0").value();
  // The callback keeps this harness's address; the atomic counter already makes the struct
  // impossible to copy or move.
  context.on_save = [this] { saves.fetch_add(1); };
  context.min_segment = 64 * 1024;
  // Generous for a busy machine: tests of stalls set their own.
  context.transfer.read_timeout = std::chrono::seconds(10);
  context.transfer.max_retries = 2;
}

DownloadRecord JobHarness::record() const {
  std::lock_guard lock(context.record->mutex);
  return context.record->record;
}

void JobHarness::edit(const std::function<void(DownloadRecord&)>& change) {
  // The change runs with the mutex held, so it must not call record(), which locks the same mutex.
  std::lock_guard lock(context.record->mutex);
  change(context.record->record);
}

std::filesystem::path JobHarness::final_path() const {
  const auto r = record();
  return std::filesystem::path(r.save_dir) / r.file_name;
}

std::filesystem::path JobHarness::part_path() const {
  return part_file_path(record());
}

}  // namespace vyk::test
