#pragma once
// The folders a download's files go into.
//
// The folder the user chose - the download folder of the settings, or a folder picked for one
// download - is the user's, and is taken as it stands, links and all. Every folder the program
// makes or enters below it (a category's folder, a stream's pieces folder, the missing folders of
// a move's target) is made and entered one way, by `enter_folder_below`: step by step, each folder
// opened relative to the one before it, never through a link that another user made, and never
// one that belongs to another user. In a folder that others can write (a shared folder, mode 1777)
// another user could otherwise plant a link at "Compressed" that sends a download's files out of
// the download folder, or make "Compressed" a folder of theirs, in which they could swap the
// finished file. A link of the program's own user (or of root), such as one the user made to put
// "Videos" on another disk, is the user's doing and is followed to a folder that passes the same
// test. The same rule as for a download's part file and final name (`is_own_download_file`): what
// another user put there is not the download's, and is refused with a text that says so.
//
// A folder that is made is durable (its parent flushed) before anything in it is.
//
// Everything here blocks; callers run it on their own threads.

#include <filesystem>

#include "engine/core/files.h"
#include "engine/core/result.h"

namespace vyk {

// Refuses the open folder `folder` (at `path`) when another user owns it: not root and not the
// program's user, who could change or replace what is saved in it. Every folder a download saves
// into below the folder the user chose passes it: the folders entered below, a stream's pieces
// folder.
Result<void> check_folder_owner(const FileHandle& folder, const std::filesystem::path& path);

// Makes (where missing) and opens the folder `below` (a relative path; "." and ".." refused)
// beneath `chosen`, which is made with its parents when missing. Fails with `Io` naming the folder
// at fault: a link another user made, a folder of another user's, something that is not a folder,
// or the system's own error.
Result<FileHandle> enter_folder_below(const std::filesystem::path& chosen,
                                      const std::filesystem::path& below);

// The download's folder `save_dir`, made and opened. When it lies below `download_dir` (the
// download folder of the settings) the folders after `download_dir` are entered by the rule above
// (a category's folder among them, whoever made it); otherwise `save_dir` was chosen as it is, and
// only the folders missing from it are made by the rule, below the nearest one that exists.
Result<FileHandle> enter_save_folder(const std::filesystem::path& save_dir,
                                     const std::filesystem::path& download_dir);

// Makes (where missing) the folder `dir`, which was chosen as it is: the folders missing from it
// are made by the rule above, below the nearest one that exists (a move's target).
Result<FileHandle> make_chosen_folder(const std::filesystem::path& dir);

}  // namespace vyk
