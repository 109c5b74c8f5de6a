#pragma once
// The file steps of a download: its temporary paths, removal of its files, and moving or renaming
// the finished file (the part file's handle is `FileHandle` of engine/core/files.h). Everything
// here blocks; callers run it on their own threads.

#include <cstdint>
#include <filesystem>

#include "engine/core/engine_error.h"
#include "engine/core/files.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"

namespace vyk {

// `save_dir` joined with `file_name`: the finished file.
std::filesystem::path final_file_path(const DownloadRecord& record);
// `save_dir` joined with `file_name` followed by ".vykpart": the file that receives all bytes.
std::filesystem::path part_file_path(const DownloadRecord& record);
// `save_dir` joined with `file_name` followed by ".vykparts": the HLS pieces folder.
std::filesystem::path parts_dir_path(const DownloadRecord& record);

// Deletes the part file and the parts folder, and with `delete_final` the finished file of a
// completed download. Each step ignores its own failure.
void remove_download_files(const DownloadRecord& record, bool delete_final);

// Renames `from` to `to`, replacing `to`. Across volumes it copies into a temporary sibling of `to`
// and renames that into place, so no partial target is ever left behind; then it deletes `from`.
Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to);
// One rename, replacing `to`.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to` only when nothing exists at `to`; an existing target gives EEXIST.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vyk
