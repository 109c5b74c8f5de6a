// Runs one HTTP job in a process of its own and writes the record's state to a file every time the
// job asks for a save, the way the manager's state file would have it. Tests kill this process
// midway and resume from what it wrote.
//
//   vyk_transfer_job_runner URL SAVE_DIR FILE_NAME STATE_FILE CONNECTIONS

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/transfer/http_job.h"

namespace {

void write_state(const vyk::DownloadRecord& r, const std::string& path) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "size " << (r.size ? std::to_string(*r.size) : "-") << "\n";
    out << "resumable " << (r.resumable ? 1 : 0) << "\n";
    out << "etag " << r.etag.value_or("-") << "\n";
    out << "last_modified " << r.last_modified.value_or("-") << "\n";
    out << "final_url " << r.final_url.value_or("-") << "\n";
    for (const auto& s : r.segments)
      out << "segment " << s.start << " " << s.end << " " << s.pos << " " << s.durable << "\n";
  }
  std::filesystem::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s URL SAVE_DIR FILE_NAME STATE_FILE CONNECTIONS\n", argv[0]);
    return 2;
  }
  const std::string state_file = argv[4];
  vyk::JobContext context;
  context.record = std::make_shared<vyk::LockedRecord>();
  context.record->record.url = argv[1];
  context.record->record.save_dir = argv[2];
  context.record->record.file_name = argv[3];
  context.transfer.stats = std::make_shared<vyk::LiveStats>();
  context.transfer.stats->connection_limit = vyk::clamp_connection_limit(std::atoi(argv[5]));
  context.transfer.limiter = std::make_shared<vyk::SpeedLimiter>(0);
  context.transfer.client = vyk::build_http_client("vyk-test/1.0").value();
  context.min_segment = 64 * 1024;
  context.transfer.read_timeout = std::chrono::seconds(5);
  context.transfer.max_retries = 2;
  context.on_save = [&] {
    vyk::DownloadRecord copy;
    {
      std::lock_guard lock(context.record->mutex);
      copy = context.record->record;
    }
    write_state(copy, state_file);
  };
  const auto result = vyk::run_http_job(context);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
  }
  return 0;
}
