#pragma once
// Repairs of the records read from the state files at start, made before the Manager exists and
// before any path is built from them (internal to the manager's sources).
//
// - Names and folders: a record's `file_name` must be a plain name (`is_plain_file_name`) and its
//   `save_dir` an absolute folder, or its files would be written outside the folder it names
//   ("../../x") or under whatever folder the program was started from. Such a record keeps its
//   download under a plain name in its folder (the download folder for a folder that is not
//   one), free of every other download's name and of what is on disk; its progress is forgotten,
//   and a completed one, whose file is not at the new name, is failed.
// - Completed downloads without their file: a power loss right after the finished file took its
//   name could undo the rename. When the folder is there (a stick that is not plugged in has not
//   lost anything) and the download's own complete temporary file stands in the file's place, it
//   takes the name again. When neither is there, a record that knew its finished file
//   (`finished_file`) is failed with "the finished file is missing"; an older record, whose file
//   the user may have deleted long ago, is left as it is.
//
// Each repair is logged (vyk_engine::manager). Records are changed in place.

#include <string>
#include <vector>

#include "engine/records/download_record.h"

namespace vyk {

// True when a record was changed.
bool repair_record_paths(std::vector<DownloadRecord>& downloads, const std::string& download_dir);
bool repair_completed_files(std::vector<DownloadRecord>& downloads);

}  // namespace vyk
