#pragma once
// What a download job is handed and what it gives back. The manager builds these when it starts a
// download's task; the HTTP job and the HLS job consume them. Nothing here knows the manager.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/cancellation.h"
#include "engine/core/files.h"
#include "engine/records/download_record.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/http_client.h"
#include "engine/transfer/speed_limiter.h"

namespace vyk {

// A download record behind its own lock, shared by the manager and the download's job. Take the
// lock only for short reads and writes, never while waiting.
struct LockedRecord {
  std::mutex mutex;  // guards record
  DownloadRecord record;
};

// The live counters of one running download: atomics, read and written without any lock.
struct LiveStats {
  // Bytes received; every connection adds each chunk it writes. Only its differences matter.
  std::atomic<std::uint64_t> bytes{0};
  // The progress the job last published.
  std::atomic<std::uint64_t> downloaded{0};
  // Connections streaming a body now.
  std::atomic<std::uint32_t> active{0};
  // Connections waiting to retry.
  std::atomic<std::uint32_t> retrying{0};
  // How many connections the job may use now (1 to 64). The manager sets it; the job lowers it
  // when the server throttles and raises it again later.
  std::atomic<std::uint32_t> connection_limit{0};
};

// Marks downloads.json as needing a save; holds that flag only.
using SaveNotifier = std::function<void()>;
// Waits until downloads.json holds the record as it stands now, before a job makes a file under a
// name the saved record does not know yet (so that a crash never leaves a file no record owns).
// False when the download's token was cancelled first.
using SaveWaiter = std::function<bool()>;

// How a job ended when it did not fail.
enum class JobOutcome {
  // The file is in place under its final name and the record says completed.
  Done,
  // The download's token was cancelled.
  Stopped,
};

// What every connection of one download works with. The job hands it on whole to its segment
// plan or its stream work, with `cancel` replaced by a child token of the download's.
struct TransferParams {
  // The client at spawn time; a client rebuilt later does not reach a running job.
  HttpClient client;
  std::shared_ptr<LiveStats> stats;
  std::shared_ptr<SpeedLimiter> limiter;
  CancellationToken cancel;
  // How long a connection may wait for a response head or for body data.
  std::chrono::seconds read_timeout{30};
  // Retries in a row of one connection (or of the first request) before its error ends the job.
  std::uint32_t max_retries = 30;

  // The same parameters under `token`, a child of `cancel` that the job can cancel on its own.
  TransferParams with_cancel(CancellationToken token) const {
    TransferParams out = *this;
    out.cancel = std::move(token);
    return out;
  }
};

struct JobContext {
  std::shared_ptr<LockedRecord> record;
  // `transfer.cancel` is the download's own token: pausing, removing and shutting down cancel it.
  TransferParams transfer;
  SaveNotifier on_save;
  // Empty: nothing to wait for (a job run on its own).
  SaveWaiter wait_saved;
  // Whether another download holds a name in the download's folder, which makes a file there
  // not this download's (`is_own_download_file`). Empty: no other download does.
  HeldElsewhere held_elsewhere;
  // Smallest byte range a download is split into, in bytes.
  std::uint64_t min_segment = 512 * 1024;
  // The part file this task's HTTP job made or took up, held open for as long as the task runs: a
  // second run within the same task (a restart from scratch, whose record no longer holds a range
  // table) knows it as its own by it, and the open descriptor keeps its identity (device and
  // inode) from passing to a file made in its place.
  std::shared_ptr<FileHandle> part_file;
};

// Waits `delay` before a retry, counted in `stats.retrying` meanwhile. False when `cancel` fired
// first.
bool wait_to_retry(LiveStats& stats, const CancellationToken& cancel,
                   std::chrono::milliseconds delay);

// The values of a context from their settings, without overflow: KiB to bytes (saturating), the
// read timeout with its 5-second floor, and a connection count within 1 to 64.
std::uint64_t min_segment_from_kib(std::uint64_t kib);
std::chrono::seconds read_timeout_from_secs(std::uint64_t secs);
std::uint32_t clamp_connection_limit(std::uint32_t connections);

}  // namespace vyk
