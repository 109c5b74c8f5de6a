#pragma once
// Handing files, folders and addresses to the desktop: the user's default program for a file's
// type or an address's scheme (GIO's default-application lookup), and revealing a file in the
// file manager through the freedesktop FileManager1 interface on the session bus, which opens its
// folder with the file selected. Without a file manager that speaks it, revealing falls back to
// opening the folder.
//
// Nothing here runs a file itself: a file is always opened by the program registered for its
// type, so a downloaded program is never started by opening it.
//
// Threading: each call blocks until the program was started (or the bus answered, at most a few
// seconds) and may run on any thread.

#include <filesystem>
#include <string>

#include "engine/core/result.h"

namespace vyk::platform {

// Opens an absolute address (https://..., file://...) with its default program; the error text
// is GIO's ("No application is registered as handling this file").
Result<void, std::string> open_uri(const std::string& uri);

// Opens a file or folder with the default program for its type.
Result<void, std::string> open_path(const std::filesystem::path& path);

// Shows `path` selected in its folder; when no file manager answers the reveal, opens the folder
// that holds it.
Result<void, std::string> reveal_path(const std::filesystem::path& path);

}  // namespace vyk::platform
