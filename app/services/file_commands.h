#pragma once
// The commands that hand a download's file, its folder or an address to the desktop, the disk
// space of the download folder, and dragging finished files out of a window.
//
// A download's file is its finished file once completed, else its temporary ".vykpart" file (so
// a partly downloaded video can be previewed). Opening goes through the default program for the
// file's type (platform/opener.h): a downloaded file is never run.
//
// Threading: `open_file_command`, `open_folder_command` and `drag_out_command` are task commands
// (they may wait for the desktop); the others are quick and run on the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/command.h"
#include "engine/core/json_fwd.h"
#include "engine/core/result.h"

namespace vyk {
class Manager;
}

namespace vyk::app {

// Error texts.
inline constexpr std::string_view kFileGone = "the file is no longer there";
inline constexpr std::string_view kNothingToDrag = "no finished file to drag";

struct DiskSpaceInfo {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  std::string path;  // the download folder as the settings hold it
};
void write_json(json::Writer& w, const DiskSpaceInfo& d);

// The finished file of a completed download, else its temporary file; "download not found".
Result<std::filesystem::path, std::string> download_file_path(Manager& manager, std::uint64_t id);

// The finished files of the completed downloads among `ids`, in the order of `ids` (a repeated id
// twice), that exist as regular files (links followed); everything else is skipped.
std::vector<std::filesystem::path> finished_file_paths(Manager& manager,
                                                       const std::vector<std::uint64_t>& ids);

// The drag itself belongs to the shell: on the main thread, a drag source offering the files as
// text/uri-list with the copy action and the built-in 64 x 64 drag image, from the window
// `window` while the pointer button is down. It returns when the user drops or cancels (both
// success) or with the shell's error text. Called from the command's task thread; the shell must
// carry the drag to its main loop and block this thread until it ends.
using DragFiles = std::function<Result<void, std::string>(
    const std::string& window, const std::vector<std::filesystem::path>& files)>;

// Command bodies.
CommandResult disk_space_command(Manager& manager);
CommandResult open_website_command(const std::optional<std::string>& url);
CommandResult open_file_command(Manager& manager, std::uint64_t id);
CommandResult open_folder_command(Manager& manager, std::uint64_t id);
CommandResult drag_out_command(Manager& manager, const std::vector<std::uint64_t>& ids,
                               const std::string& window, const DragFiles& drag);

}  // namespace vyk::app
