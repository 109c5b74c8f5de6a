// One stream download with the HLS job, in a process of its own so that the benchmark can measure
// its time and peak memory apart from everything else:
//   vyk_hls_fetch URL SAVE_DIR WORKERS
// Exits 0 when the download completed.

#include <cstdio>
#include <string>

#include "engine/core/version.h"
#include "engine/hls/hls_job.h"
#include "engine/transfer/file_names.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL SAVE_DIR WORKERS\n", argv[0]);
    return 2;
  }
  vyk::JobContext context;
  context.record = std::make_shared<vyk::LockedRecord>();
  vyk::DownloadRecord& record = context.record->record;
  record.url = argv[1];
  record.file_name = vyk::file_name_from_url(record.url).value_or("video");
  record.save_dir = argv[2];
  record.stream = vyk::StreamState{};
  context.transfer.stats = std::make_shared<vyk::LiveStats>();
  context.transfer.stats->connection_limit = static_cast<std::uint32_t>(std::stoul(argv[3]));
  context.transfer.limiter = std::make_shared<vyk::SpeedLimiter>(0);
  auto client = vyk::build_http_client(std::string(vyk::kDefaultUserAgent));
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().to_string().c_str());
    return 1;
  }
  context.transfer.client = std::move(client).value();

  auto result = vyk::run_hls_job(context);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
  }
  return result.value() == vyk::JobOutcome::Done ? 0 : 1;
}
