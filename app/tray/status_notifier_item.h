#pragma once
// One tray icon on the session bus: an object of the org.kde.StatusNotifierItem interface at
// "/StatusNotifierItem" under a well-known name of its own, "org.kde.StatusNotifierItem-<pid>-<n>",
// which is what it registers with the panel's org.kde.StatusNotifierWatcher. Every panel that
// speaks the protocol (the name form is the one all of them accept) then reads its properties and
// calls Activate on a left click; the menu, when the item has one, is a dbusmenu object on the same
// connection whose path the item's Menu property names.
//
// Two items cannot share one connection (both live at "/StatusNotifierItem"), so the application's
// own item uses the shared session connection (where libdbusmenu exports its menu) and each further
// item opens a connection of its own.
//
// Threading: create and use an item on one thread; its D-Bus calls are answered from the
// thread-default main context that was current when it was created, so that thread must run it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "app/tray/glib_ptr.h"
#include "app/tray/icon_pixmap.h"
#include "engine/core/result.h"

namespace vyk::app::tray {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// What a panel shows of an item.
struct ItemLook {
  std::string tooltip;
  std::vector<IconPixmap> icon;
  // A themed icon name, shown only when `icon` is empty (a panel prefers a name it finds in the
  // theme over the pixmaps, which would hide the icon the user chose).
  std::string icon_name;
};

class StatusNotifierItem {
 public:
  struct Config {
    std::string id;         // the Id property: "vyk-tray", "tray-props-12"
    std::string title;      // the Title property
    std::string menu_path;  // the dbusmenu object on the same connection; empty for none
    std::function<void()> on_activate;  // a primary (left) click; may destroy the item
  };

  // Exports the item on `connection` (which it keeps a reference to) and takes its name. With
  // `own_connection` the item closes the connection when it goes, which drops the name at once.
  static Result<std::unique_ptr<StatusNotifierItem>, std::string> create(
      GDBusConnection* connection, bool own_connection, Config config, ItemLook look);
  // The same on a new connection of its own to the session bus.
  static Result<std::unique_ptr<StatusNotifierItem>, std::string> create_on_own_connection(
      Config config, ItemLook look);

  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  const std::string& bus_name() const { return bus_name_; }
  const std::string& id() const { return config_.id; }
  GDBusConnection* connection() const { return connection_.get(); }

  // Changes what the panel shows and tells it (NewIcon, NewToolTip).
  void set_icon(std::vector<IconPixmap> icon, std::string icon_name);
  void set_tooltip(std::string tooltip);

  // Registers the item with the watcher and waits for its answer: the watcher's error text when
  // there is none or it refused.
  Result<void, std::string> register_with_watcher();
  // The same without waiting (for a watcher that appeared while the application runs); a refusal
  // is only logged.
  void register_with_watcher_later();

 private:
  StatusNotifierItem(GObjectPtr<GDBusConnection> connection, bool own_connection, Config config,
                     ItemLook look);

  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self);
  void emit(const char* signal);

  GObjectPtr<GDBusConnection> connection_;
  const bool own_connection_;
  const Config config_;
  ItemLook look_;
  std::string bus_name_;
  guint registration_ = 0;
};

}  // namespace vyk::app::tray
