#pragma once
// The last step of a download: the complete part file gets its exact length, goes to disk, and
// takes the first free name in the save folder ("name", then "stem (2).ext", "stem (3).ext", ...);
// the record then says completed.

#include <filesystem>
#include <optional>

#include "engine/core/files.h"
#include "engine/core/result.h"
#include "engine/transfer/job_context.h"

namespace vyk {

// The part file must exist and hold the complete content. Nothing or `Io`; the record changes
// (beyond an unknown size becoming the bytes received) only once the file is in place. A file that
// appears under the chosen name in the meantime is never replaced: the next free name is taken.
//
// `written` is the file the job wrote (none: the regular file found at `part_path`). Only that
// file takes the final name: a link at `part_path` gives `PartFileFault::Link`, another file
// `Replaced`. A file shorter than the size gives `Shortened` and is never extended (the bytes it
// lost would come back as zeros); a longer one is cut to the size.
Result<void> finalize_download(JobContext& context, const std::filesystem::path& part_path,
                               std::optional<FileIdentity> written = std::nullopt);

}  // namespace vyk
