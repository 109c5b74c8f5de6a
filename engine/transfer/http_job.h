#pragma once
// One HTTP download from wherever it stands to the finished file.
//
// The job continues an existing ".vykpart" file when the record's table is valid, the server can
// resume and the file has the full size; otherwise it probes the address (retrying transient
// failures), records what the server said, and prepares a sparse part file of the full size. It
// then runs segment workers over the plan on threads of their own: one at first, one more every
// 120 ms up to the connection limit (fewer when the server throttles, and back up one at a time
// every 15 s), publishing progress every 250 ms and syncing to disk every 2 s. At the end it puts
// the file in place under a free name.

#include "engine/core/result.h"
#include "engine/transfer/job_context.h"

namespace vyk {

// `Done`, `Stopped` (the context's token was cancelled) or the error that ended the download.
// `Playlist` means the address is an HLS playlist: nothing was written, and the caller runs the HLS
// job instead. Blocks the calling thread until the end.
Result<JobOutcome> run_http_job(JobContext& context);

}  // namespace vyk
