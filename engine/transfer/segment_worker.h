#pragma once
// One connection of an HTTP download. It owns one slot of the plan at a time, requests it in
// windows of at most 32 MiB, streams the body through the speed limiter into its own buffered
// handle of the part file (without a limit the client's loop pours the body into that handle's
// buffer while the worker sleeps; the worker writes it out, and the job before each sync), and
// when the slot is finished asks the plan for the next one. It retries transient failures with
// the engine's back-off, gives its slot up when the server throttles, and ends when there is no
// work left, when the download is cancelled, or with the error that stops the download.

#include <cstddef>
#include <memory>
#include <optional>

#include "engine/core/cancellation.h"
#include "engine/core/result.h"
#include "engine/core/tasks.h"
#include "engine/transfer/http_client.h"
#include "engine/transfer/probe.h"
#include "engine/transfer/segment_plan.h"

namespace vyk {

struct WorkerEnd {
  // The worker gave its slot up because the server answered 429 or 503 while other connections of
  // the download were streaming.
  bool throttled = false;
};

using WorkerResult = Result<WorkerEnd>;
using WorkerSet = TaskSet<WorkerResult>;

inline constexpr std::uint64_t kRequestWindow = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kDrainLimit = 512 * 1024;
inline constexpr std::size_t kWriteBuffer = 1024 * 1024;
inline constexpr std::chrono::seconds kFlushInterval{1};

// Runs one worker on `slot` (already handed out by the plan). `probe_response` is the probe's
// unread response and its place, given only to the first worker of a run that probed. `cancel` is
// the worker's task token, cancelled with the plan's.
WorkerResult segment_worker(std::shared_ptr<SegmentPlan> plan, std::size_t slot,
                            std::optional<PlacedResponse> probe_response,
                            const CancellationToken& cancel);

// Starts `segment_worker` as a task of the job's set.
void spawn_segment_worker(WorkerSet& set, std::shared_ptr<SegmentPlan> plan, std::size_t slot,
                          std::optional<PlacedResponse> probe_response);

}  // namespace vyk
