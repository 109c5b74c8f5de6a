// Downloads one address with the engine's HTTP job into a folder and reports throughput, CPU time
// and peak memory, one "key value" pair per line.
//
//   vyk_http_bench URL FOLDER [--connections N] [--name FILE] [--limit-kib N] [--max-retries N]

#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/core/log.h"
#include "engine/core/version.h"
#include "engine/transfer/http_job.h"

namespace {

// Joins the two parts of a timeval: 2 s and 500,000 µs give 2.5.
double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// Returns 2 so that main can pass it straight on as the exit status, keeping a bad command line
// apart from a failed download, which exits 1.
int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s URL FOLDER [--connections N] [--name FILE] [--limit-kib N] "
               "[--max-retries N]\n",
               self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage(argv[0]);
  std::uint32_t connections = 16;
  std::uint64_t limit_kib = 0;
  std::uint32_t max_retries = 30;
  std::string name = "download.bin";
  // Options come in flag and value pairs after URL and FOLDER, hence the start at 3 and the step
  // of 2; the bound on i + 1 keeps argv[i + 1] a real argument.
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--connections") {
      connections = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (flag == "--name") {
      name = argv[i + 1];
    } else if (flag == "--limit-kib") {
      limit_kib = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--max-retries") {
      max_retries = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else {
      return usage(argv[0]);
    }
  }

  vyk::JobContext context;
  context.record = std::make_shared<vyk::LockedRecord>();
  context.record->record.url = argv[1];
  // A relative FOLDER is resolved against the current directory here, so the record and the "file"
  // line at the end carry a full path.
  context.record->record.save_dir = std::filesystem::absolute(argv[2]).string();
  context.record->record.file_name = name;
  context.transfer.stats = std::make_shared<vyk::LiveStats>();
  context.transfer.stats->connection_limit = vyk::clamp_connection_limit(connections);
  context.transfer.limiter =
      std::make_shared<vyk::SpeedLimiter>(vyk::SpeedLimiter::rate_from_kib(limit_kib));
  auto client = vyk::build_http_client(std::string(vyk::kDefaultUserAgent));
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().to_string().c_str());
    return 1;
  }
  context.transfer.client = client.value();
  context.on_save = [] {};
  context.min_segment = vyk::min_segment_from_kib(512);
  context.transfer.read_timeout = vyk::read_timeout_from_secs(30);
  context.transfer.max_retries = max_retries;

  // The clock starts once the client and the context are ready, so the elapsed time covers the job
  // alone.
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = vyk::run_http_job(context);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A failure is reported on standard error only, so standard output never holds figures of an
  // incomplete run.
  if (!outcome.ok()) {
    std::fprintf(stderr, "download failed after %.3f s with %llu bytes: %s\n", elapsed,
                 static_cast<unsigned long long>(context.record->record.downloaded),
                 outcome.error().to_string().c_str());
    return 1;
  }
  // RUSAGE_SELF sums every thread of the process since it started, so the CPU time and the peak
  // include the setup before the clock.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const std::uint64_t bytes = context.record->record.downloaded;
  std::printf("bytes %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("seconds %.3f\n", elapsed);
  std::printf("bytes_per_second %.0f\n", static_cast<double>(bytes) / elapsed);
  // User plus system time; with several threads busy this can exceed the elapsed seconds.
  std::printf("cpu_seconds %.3f\n", seconds(usage.ru_utime) + seconds(usage.ru_stime));
  // Linux gives ru_maxrss in KiB already, so it is printed without conversion.
  std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
  std::printf("file %s\n", (std::filesystem::path(context.record->record.save_dir) /
                            context.record->record.file_name)
                               .c_str());
  return 0;
}
