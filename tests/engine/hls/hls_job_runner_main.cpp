// Runs one stream download in a process of its own, so a test can kill it midway:
//   vyk_hls_job_runner URL SAVE_DIR
// Exits 0 when the download completed.

#include <cstdio>

#include "engine/hls/hls_job.h"
#include "tests/engine/hls/hls_test_rig.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL SAVE_DIR\n", argv[0]);
    return 2;
  }
  vyk::test::JobRig rig(argv[1], argv[2]);
  rig.context.transfer.stats->connection_limit = 1;
  auto result = vyk::run_hls_job(rig.context);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
  }
  return result.value() == vyk::JobOutcome::Done ? 0 : 1;
}
