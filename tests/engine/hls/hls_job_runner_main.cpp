// Runs one stream download in a process of its own, so a test can kill it midway or give it a
// disk of its own:
//   vyk_hls_job_runner URL SAVE_DIR [FILE_NAME PIECES]
// FILE_NAME and PIECES: the record as an earlier run of the same download left it (its output name
// and the piece count it recorded), so that this run goes on from that run's pieces.
// Exits 0 when the download completed.

#include <cstdio>
#include <string>

#include "engine/hls/hls_job.h"
#include "tests/engine/hls/hls_test_rig.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s URL SAVE_DIR [FILE_NAME PIECES]\n", argv[0]);
    return 2;
  }
  vyk::test::JobRig rig(argv[1], argv[2]);
  if (argc == 5) {
    rig.edit([&](vyk::DownloadRecord& r) {
      r.file_name = argv[3];
      r.stream->segments = static_cast<std::uint32_t>(std::stoul(argv[4]));
    });
  }
  rig.context.transfer.stats->connection_limit = 1;
  auto result = vyk::run_hls_job(rig.context);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
  }
  return result.value() == vyk::JobOutcome::Done ? 0 : 1;
}
