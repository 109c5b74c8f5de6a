#pragma once
// The tray's menu: its eight entries in their fixed order, and the dbusmenu tree that carries them
// to the panel. The entries are worked out from the labels and the limiter's state first, so
// what the menu shows is decided in one place whatever draws it.

#include <functional>
#include <string>
#include <vector>

#include <libdbusmenu-glib/menuitem.h>

#include "app/tray/glib_ptr.h"
#include "app/tray/tray_labels.h"

namespace vyk::app::tray {

struct MenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;     // empty for a separator
  std::string label;  // as the user reads it
  bool checked = false;
};

// Show, Add, separator, Start all, Stop all, the speed limiter (checked while a limit is on),
// separator, Exit; each label from `labels` or its built-in text.
std::vector<MenuEntry> tray_menu_entries(const TrayLabels& labels, bool limiter_on);

// A dbusmenu root holding `entries`; choosing an item calls `on_choice` with its id, on the thread
// that runs the menu's server. The same entries get the same dbusmenu ids in every build.
GObjectPtr<DbusmenuMenuitem> build_dbusmenu(const std::vector<MenuEntry>& entries,
                                            std::function<void(std::string id)> on_choice);

// dbusmenu reads "_" as the mark of an access key; doubling it shows the text as written.
std::string dbusmenu_label(std::string_view label);

}  // namespace vyk::app::tray
