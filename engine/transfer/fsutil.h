#pragma once
// The file steps of a download: its temporary paths, removal of its files, and moving or renaming
// the finished file (the part file's handle is `FileHandle` of engine/core/files.h). Everything
// here blocks; callers run it on their own threads.
//
// A download's files sit in a folder where anything else may stand too: another download's
// finished file under the very name of this one's part file, a link planted there, a file of
// another user's in a shared folder, a file put in its place while it runs. Which of them is the
// download's own is decided by one rule (`is_own_download_file`), asked by every door: a start or
// resume, downloading again, removing with files, a move. A part file is created only where
// nothing stands (and never through a link), and the job checks that the name still stands for
// the file it writes before it trusts or renames it. A link is never followed: one at a
// download's name fails the download, and a removal takes only the link away.
//
// Names are made durable in their order: a new part file's name is flushed to its folder before
// any of its bytes count as written, the finished file's name before the record says completed,
// and a moved file's new name before its old one is deleted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// Whether a download other than the one asking owns the file `name` in `dir`: its finished file
// has that name, or it has the same target (and so the same temporary paths). Supplied by the
// manager, which alone knows every record; empty means no other download does.
using HeldElsewhere = std::function<bool(const std::string& dir, const std::string& name)>;

// The one rule for whether what stands at one of a download's temporary names (its part file, or
// for `PathEntry::Kind::Folder` its parts folder) is the download's own: an entry of that kind,
// never a link, a FIFO or a device, owned by the user the program runs as (never another user's
// file in a shared folder), at a name no other download holds (`held_elsewhere`). Nothing of the
// record's progress is asked: a download whose file was out of reach for a while (a stick pulled
// and plugged in again, the file moved away and back) keeps its file, and a start resumes it when
// its length fits the record or starts it over when it does not.
bool is_own_download_file(const PathEntry& entry, PathEntry::Kind kind, bool held_elsewhere);

// What stands at a download's part file (or parts folder) name, and whether it is its own.
struct TempLook {
  std::filesystem::path path;
  PathEntry entry;
  // Another download holds the name (asked only when something stands there).
  bool held_elsewhere = false;
  bool own = false;
};
TempLook look_at_part_file(const DownloadRecord& record, const HeldElsewhere& held);
TempLook look_at_part_file(const std::string& save_dir, const std::string& file_name,
                           const HeldElsewhere& held);
TempLook look_at_parts_dir(const DownloadRecord& record, const HeldElsewhere& held);

// Whether `entry`, found at a completed download's name, is the file it finished: a regular file
// of the program's user with the length and modification time its record keeps (within the two
// seconds a FAT volume rounds to). A record from before these were kept has its size and finish
// time only: the file must have that length and have been changed no later than the finish.
bool is_own_finished_file(const DownloadRecord& record, const PathEntry& entry);
// The stamp of a finished file as it stands (`entry` of a regular file).
FileStamp stamp_of(const PathEntry& entry);

// A new part file: anything that stands at the name (a link included) is left as it is and
// refused with `InTheWay` (`Link` for a link).
Result<FileHandle> create_part_file(const std::filesystem::path& path);
// The existing part file for writing (no creation, no truncation), only when the name still
// stands for the regular file `expected`: a link gives `Link`, another file `Replaced`. Never
// blocks on a FIFO.
Result<FileHandle> open_part_file(const std::filesystem::path& path, const FileIdentity& expected);
// Whether the name still stands for the regular file `expected`: `Link` or `Replaced` otherwise.
Result<void> check_part_file_name(const std::filesystem::path& path, const FileIdentity& expected);

// Deletes the download's own part file and parts folder (a link at either name, when no other
// download holds it, goes; what it points to stays). Ignores a failure.
void remove_temp_files(const DownloadRecord& record, const HeldElsewhere& held);
// Deletes the temporary files (as `remove_temp_files`), and with `delete_final` the finished file
// of a completed download when it is the one the download finished (`is_own_finished_file`).
// Each step ignores its own failure. Gives the path of a finished file it left because it is
// not the download's.
std::optional<std::filesystem::path> remove_download_files(const DownloadRecord& record,
                                                           bool delete_final,
                                                           const HeldElsewhere& held);

// Flushes the folder that holds `path`, so that a name made, renamed or removed there survives a
// power loss. A file system that cannot flush folders is not an error.
Result<void> make_name_durable(const std::filesystem::path& path);

// Removes what moves killed midway left in `dir`: the hidden ".vykmove-XXXXXX" copies of
// `move_file`, regular files of the program's user that no running move holds (each holds its
// copy locked). Gives how many went.
std::size_t remove_move_leftovers(const std::filesystem::path& dir);

// Renames `from` to `to`, replacing `to`. Across volumes it copies into a temporary sibling of `to`
// (keeping the modification time) and renames that into place, so no partial target is ever left
// behind; then it deletes `from`. The new name is durable before the old one goes, so a power loss
// never leaves neither. Copies left by a move that was killed go first (`remove_move_leftovers`).
// The copy reads only a regular file: a link at `from` is refused (ELOOP), never followed.
Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to);
// One rename, replacing `to`.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to` only when nothing exists at `to`; an existing target gives EEXIST.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vyk
