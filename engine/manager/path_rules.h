#pragma once
// The rule for folders and file names that reach the Manager from outside (a page, the socket, a
// settings file): a folder is absolute, since a relative one would land under whatever folder the
// program was started from, and neither a folder nor a name holds a control character. A NUL in
// particular ends the path every system call sees, so a folder holding one would be created,
// probed and written as another, shorter folder than the one stored and shown.
//
// Every Manager operation that takes a folder or a name (add, the settings update, move/rename)
// checks it here before it builds a path from it; callers that build paths of their own first
// (the socket's batch creates its folder) check with the same functions.

#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/records/settings.h"

namespace vyk {

// `Other` "cannot use the folder " followed by `dir` when it is not absolute or holds a control
// character.
Result<void> check_folder(std::string_view dir);

// `Other` "invalid file name" when `name` holds a control character.
Result<void> check_file_name(std::string_view name);

// Whether `name` is a plain file name, as the program chooses them: not empty, not "." or "..",
// no separator ("/" or "\\") and no control character (a NUL would end the path the system sees).
// A name read from a state file is held to it before any path is built from it: "../../x" joined
// to a download's folder would write two folders above it.
bool is_plain_file_name(std::string_view name);

// The folders of `next` that are not already those of `current` (what a settings file held is
// not refused again on every later change): `download_dir` by `check_folder`; a category's
// `sub_dir` holds no control character ("cannot use the folder " and the folder) and stays inside
// the download folder it is joined to (`kCategoryFolderOutside` and the folder).
Result<void> check_settings_folders(const Settings& next, const Settings& current);

}  // namespace vyk
