#pragma once
// Dragging finished files out of a window into a file manager or another program: a GTK drag
// source on the window whose page asked, offering the files as text/uri-list with the copy action
// only and the built-in 64 x 64 drag image under the pointer.
//
// The page gives up its own web drag and asks while the pointer button that started it is still
// down; the drag then follows that button until the user drops or cancels. A drag asked for after
// the button came up has nothing to follow and ends at once, as a drop or a cancel would.
//
// Main thread only; Shell::drag_files carries a request from a command's task here and waits.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"

namespace vyk::app::shell {

// The built-in drag image: a 64 x 64 RGBA PNG (drag_image.png, embedded by the build).
std::string_view drag_image_png();

// Runs once, on the main thread, when the drag ended: success for a drop and for a cancel alike,
// or the text of why it could not start.
using DragDone = std::function<void(Result<void, std::string>)>;

void start_file_drag(GtkWindow* window, const std::vector<std::filesystem::path>& files,
                     DragDone done);

}  // namespace vyk::app::shell
