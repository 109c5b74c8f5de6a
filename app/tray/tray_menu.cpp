#include "app/tray/tray_menu.h"

#include <utility>

namespace vyk::app::tray {
namespace {

using Choice = std::function<void(std::string)>;

struct ItemAction {
  Choice on_choice;
  std::string id;
};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  const auto* action = static_cast<const ItemAction*>(data);
  // Copies: the handler may replace the menu, which frees this item and its action.
  const Choice on_choice = action->on_choice;
  std::string id = action->id;
  on_choice(std::move(id));
}

}  // namespace

std::vector<MenuEntry> tray_menu_entries(const TrayLabels& labels, bool limiter_on) {
  using Kind = MenuEntry::Kind;
  const auto item = [&](std::string_view id, std::string_view fallback) {
    return MenuEntry{Kind::Item, std::string(id), labels.label(id, fallback)};
  };
  return {
      item(kShow, "Show Vyk"),
      item(kAdd, "Add new download\u2026"),
      MenuEntry{Kind::Separator, {}, {}},
      item(kStartAll, "Start all unfinished"),
      item(kPauseAll, "Stop all"),
      MenuEntry{Kind::Check, std::string(kLimiter), labels.label(kLimiter, "Speed limiter"),
                limiter_on},
      MenuEntry{Kind::Separator, {}, {}},
      item(kQuit, "Exit"),
  };
}

std::string dbusmenu_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (const char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

GObjectPtr<DbusmenuMenuitem> build_dbusmenu(const std::vector<MenuEntry>& entries,
                                            std::function<void(std::string id)> on_choice) {
  // Every build gives each place in the menu the same id (the root 0, the entries 1, 2, ...): a
  // panel clicks by the id it read, and the menu is built again whenever the page's labels come or
  // the limiter changes, so a click sent meanwhile still reaches its entry.
  GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new_with_id(0));
  gint id = 0;
  for (const auto& entry : entries) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(++id);
    if (entry.kind == MenuEntry::Kind::Separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                     dbusmenu_label(entry.label).c_str());
      if (entry.kind == MenuEntry::Kind::Check) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           entry.checked
                                               ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      g_signal_connect_data(
          item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&on_item_activated),
          new ItemAction{on_choice, entry.id},
          [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags{});
    }
    dbusmenu_menuitem_child_append(root.get(), item);  // the root takes its own reference
    g_object_unref(item);
  }
  return root;
}

}  // namespace vyk::app::tray
