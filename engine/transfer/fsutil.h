#pragma once
// The file steps of a download: its temporary paths, removal of its files, and moving or renaming
// the finished file (the part file's handle is `FileHandle` of engine/core/files.h). Everything
// here blocks; callers run it on their own threads.
//
// A download's files sit in a folder where anything else may stand too: another download's
// finished file under the very name of this one's part file, a link planted there, a file put in
// its place while it runs. So a part file is created only where nothing stands (and never through
// a link), an existing one is taken up, moved or deleted only when the record says it is its own
// and it is a regular file, and the job checks that the name still stands for the file it writes
// before it trusts or renames it. A link is never followed: one at a download's name fails the
// download, and a removal takes only the link away.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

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

// Troubles with a part file that the system does not report as errors of its own. Each is an `Io`
// error ("disk: " and its text of job_texts.h) whose code is of this kind, so that it is never
// retried and the job can tell it apart.
enum class PartFileFault {
  // Something that is not this download's stands at its part file's name.
  InTheWay = 1,
  // A link stands there.
  Link,
  // The name no longer stands for the file the job writes.
  Replaced,
  // The file is shorter than the bytes written into it reach.
  Shortened,
};
EngineError part_file_error(PartFileFault fault, const std::filesystem::path& path);
// The file's length now and the length its bytes reached.
EngineError part_file_shortened(const std::filesystem::path& path, std::uint64_t length,
                                std::uint64_t expected);
// The fault an error reports, when it is one of the above.
std::optional<PartFileFault> part_file_fault(const EngineError& error);

// Whether the record says the file at its part file's name holds its bytes. An HTTP download
// records its range table once its part file was made and drops it when the file takes its
// final name; a stream's part file is the join of its pieces, made once every piece is in. A
// completed download has none.
bool record_owns_part_file(const DownloadRecord& record);

// A new part file: anything that stands at the name (a link included) is left as it is and
// refused with `InTheWay` (`Link` for a link).
Result<FileHandle> create_part_file(const std::filesystem::path& path);
// The existing part file for writing (no creation, no truncation), only when the name still
// stands for the regular file `expected`: a link gives `Link`, another file `Replaced`. Never
// blocks on a FIFO.
Result<FileHandle> open_part_file(const std::filesystem::path& path, const FileIdentity& expected);
// Whether the name still stands for the regular file `expected`: `Link` or `Replaced` otherwise.
Result<void> check_part_file_name(const std::filesystem::path& path, const FileIdentity& expected);

// Deletes the part file when the record owns it (a link there goes, what it points to stays).
// Ignores a failure.
void remove_part_file(const DownloadRecord& record);
// Deletes the part file (as `remove_part_file`) and the parts folder, and with `delete_final` the
// finished file of a completed download. Each step ignores its own failure. A link is removed,
// never followed.
void remove_download_files(const DownloadRecord& record, bool delete_final);

// Renames `from` to `to`, replacing `to`. Across volumes it copies into a temporary sibling of `to`
// and renames that into place, so no partial target is ever left behind; then it deletes `from`.
// The copy reads only a regular file: a link at `from` is refused (ELOOP), never followed.
Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to);
// One rename, replacing `to`.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to` only when nothing exists at `to`; an existing target gives EEXIST.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vyk
