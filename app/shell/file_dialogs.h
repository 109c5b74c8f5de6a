#pragma once
// The pages' native file dialogs (GtkFileChooserNative, so a desktop portal serves them where
// there is one) and the clipboard's text. Each answers once, later, on the main thread: a path,
// null when the user cancelled, or the error text.
//
// Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/result.h"

namespace vyk::app::shell {

using DialogDone = std::function<void(Result<nlohmann::json, std::string>)>;

// `kind`: "openFile" ({filters: [{name, extensions}]}), "pickFolder" ({defaultPath?}) or
// "saveFile" ({defaultName, filters}).
void run_file_dialog(GtkWindow* parent, const std::string& kind, const nlohmann::json& options,
                     DialogDone done);

// The clipboard's text; none when it holds none.
void read_clipboard_text(std::function<void(std::optional<std::string>)> done);

}  // namespace vyk::app::shell
