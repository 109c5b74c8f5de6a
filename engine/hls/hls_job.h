#pragma once
// One HLS stream download, from the playlist to the finished file.
//
// The job reads the media playlist (choosing a quality when the address is a master playlist),
// refuses protected, live and empty streams, records the stream in the download's record, and
// fetches the pieces with parallel piece workers into a pieces folder beside the target: one file
// per piece ("000000.seg", ...) and "init.seg" for an initialisation segment, each written whole.
// Pieces on disk survive pauses and restarts, so a stream resumes where it stopped; when the
// playlist's piece count changed since, the folder is discarded. Progress is published every
// 250 ms. At the end the initialisation segment and the pieces are joined in order into the
// ".vykpart" file, which `finalize_download` puts in place.

#include "engine/core/result.h"
#include "engine/hls/output_name.h"
#include "engine/hls/size_estimate.h"
#include "engine/transfer/job_context.h"

namespace vyk {

struct HlsWork;

// `Done` (the file is in place and the record says completed), `Stopped` (the download's token
// fired while the pieces were fetched) or the error that ended the download; `Cancelled` when the
// token fired while the playlist was read or a retry was awaited (the download task counts that,
// and any error after the token fired, as stopped). Blocks the calling thread until the end.
//
// `others` answers for the manager whether another download holds a name in the save folder; the
// job asks it when it derives the stream's output name (the first run, or after the pieces folder
// was removed), so that the name is unique against every other download, started or not. Without
// it the name is still unique against files and temporary names on disk.
Result<JobOutcome> run_hls_job(JobContext& context, const NameHeldElsewhere& others = {});

// Writes the progress into the LiveStats and, under the record's lock, `downloaded`, `size` (the
// estimate of size_estimate.h, never below `downloaded`; unknown without an estimate) and the
// stream's `done`.
void publish_hls_progress(const HlsWork& work, std::uint32_t piece_count, double total_duration,
                          std::optional<std::uint64_t> bandwidth, JobContext& context,
                          std::optional<std::uint64_t> final_size = std::nullopt);

}  // namespace vyk
