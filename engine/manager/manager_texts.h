#pragma once
// Every text of the Manager that a user or a log reader sees, in one place so tests compare them
// exactly. Failures are the display text of `Other`; log records go to the targets named below.

#include <string_view>

namespace vyk::manager_texts {

// Failures of the operations on downloads and queues.
inline constexpr std::string_view kStopFirst = "stop the download first";
inline constexpr std::string_view kInvalidFileName = "invalid file name";
// Followed by the folder as it was given.
inline constexpr std::string_view kCannotUseFolder = "cannot use the folder ";
inline constexpr std::string_view kNameTaken = "a file with that name already exists";
inline constexpr std::string_view kNoDownloadIdLeft = "no download id left";
inline constexpr std::string_view kNoQueueIdLeft = "no queue id left";
inline constexpr std::string_view kBuiltinQueueKept = "built-in queues cannot be deleted";
inline constexpr std::string_view kQueueNotFound = "queue not found";
// An add once the orderly exit has begun: it would miss the last save.
inline constexpr std::string_view kClosing = "Vyk is closing; the download was not added";

// A change or a download whose record cannot be put on disk (the journal and a save of the state
// files both failed), followed by why: kDiskFull, or the failure's text. A download shows it while
// it waits to make its files; an answer carries it instead of "ok".
inline constexpr std::string_view kCannotSaveList = "cannot save the download list: ";
inline constexpr std::string_view kCannotSaveSettings = "cannot save the settings: ";
inline constexpr std::string_view kDiskFull = "the disk is full";

// A category's folder that is absolute or climbs out with "..", refused when settings are saved;
// followed by the folder as it was given.
inline constexpr std::string_view kCategoryFolderOutside =
    "a category's folder must be a sub-folder of the download folder: ";

// The names of the two queues every Manager has.
inline constexpr std::string_view kMainQueue = "Main queue";
inline constexpr std::string_view kSyncQueue = "Synchronization queue";

// The message shown with the system's shutdown after a finished queue.
inline constexpr std::string_view kShutdownMessage =
    "Veltrix Download Manager finished downloading";

// Log records. vyk_engine::job: a ranged resume refused after bytes were written.
inline constexpr const char* kRestartingFromScratch =
    "server file changed; restarting download from scratch";
// vyk_engine::manager: the download's id and the error's display text.
inline constexpr const char* kDownloadFailed = "download {} failed: {}";
// vyk_engine::manager, information: a re-synchronisation whose download ran, or changed, while its
// probe was out; the download's id.
inline constexpr const char* kSyncSkipped =
    "synchronisation of download {} skipped: the download changed while the server was asked";
// vyk_engine::manager: the queue's id and the action's name.
inline constexpr const char* kQueueFinished = "queue {} finished; post action {}";
// vyk_engine::manager: the system's text for the failed command.
inline constexpr const char* kPostActionFailed = "post action failed: {}";
// vyk_engine::manager, error: the save of the orderly exit did not write everything; the file's
// name and the system's text. Changes since the last save that succeeded are lost.
inline constexpr const char* kLastSaveFailed =
    "the last save before exit failed; changes since the last successful save are lost: {}";
// vyk_engine::manager, warning: a download whose record cannot be put on disk, so that it makes no
// file yet; its id and why (kCannotSaveList...). Logged once per reason, not at every try.
inline constexpr const char* kWaitingForSave = "download {} waits to make its files: {}";
// vyk_engine::manager: a moved part file that could not be put back: its path and the error.
inline constexpr const char* kCouldNotMoveBack = "could not move {} back: {}";
// vyk_engine::manager: a download whose job found the process out of file descriptors; its id and
// the error's text. Logged once per run of the download, not at every wait.
inline constexpr const char* kWaitingForDescriptors =
    "download {}: {}; waiting for other transfers to close files";

// vyk_engine::manager: a save (the journal or downloads.json) that found the process out of file
// descriptors and waits for one (Manager::make_durable). Logged once per save, not at every try.
inline constexpr const char* kSaveWaitingForDescriptors =
    "the download list waits for a file descriptor to be saved";

// A completed download whose file is neither under its name nor under its temporary name (the
// error shown with it).
inline constexpr std::string_view kFinishedFileMissing = "the finished file is missing";
// The answer of "remove with files" for a file at a completed download's name that is not the one
// it finished (changed or put there since), which was left; its path.
inline constexpr const char* kFinishedFileLeft =
    "{} was left: it is not the file this download finished (it was changed or replaced since)";

// vyk_engine::manager, warnings of the start's repairs of records read from the state files.
// The id, the name as read and the name given. The record's progress is forgotten.
inline constexpr const char* kNameRepaired =
    "download {}: the file name {:?} is not a plain file name; the download is named {:?} now";
// The id, the folder as read and the download folder that replaced it.
inline constexpr const char* kFolderRepaired =
    "download {}: the folder {:?} is not an absolute folder; the download goes into {:?} now";
// The id and the finished file's path.
inline constexpr const char* kFinishedFileMissingLog =
    "download {}: the finished file {} is missing";
// vyk_engine::manager, information: the id and the finished file's path, whose complete temporary
// file took its name at this start (a power loss had undone the rename).
inline constexpr const char* kFinishedRenameRedone =
    "download {}: the complete temporary file took its final name {} again";
// vyk_engine::manager, information: a file at a completed download's name left by "remove with
// files"; the text above.
inline constexpr const char* kFinishedFileLeftLog = "download {}: {}";

}  // namespace vyk::manager_texts
