#pragma once
// The application in the panel: the tray icon "vyk-tray" with its menu (Show, Add, Start all,
// Stop all, the speed limiter, Exit), a left click that brings the main window forward, and the
// small icons that Properties windows shrink into ("tray-" followed by the window's label).
//
// On Linux the panel is whatever runs an org.kde.StatusNotifierWatcher on the session bus. The
// icons are StatusNotifierItems of our own and the menu is a dbusmenu object, so a left click
// reaches us as Activate (trays built on appindicator cannot report one). Without a watcher there
// is no tray, and that is no failure: `available()` says so, the shell lets the main window close
// instead of hiding it, and a Properties window asking for a tray icon is refused so its page
// minimises it the ordinary way. A watcher that appears later (a panel started after us, or
// restarted) gets every icon registered again.
//
// Threading: create, call and destroy the Tray on one thread, the one that runs the thread-default
// main context current at creation (the shell's main thread). Menu choices and clicks are handled
// on that thread too; they reach the windows through the AppHandle and the shell's hooks only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <libdbusmenu-glib/server.h>

#include "app/core/app_handle.h"
#include "app/tray/glib_ptr.h"
#include "app/tray/icon_pixmap.h"
#include "app/tray/status_notifier_item.h"
#include "app/tray/tray_labels.h"
#include "engine/core/result.h"
#include "engine/manager/manager.h"

namespace vyk::app::tray {

// What the tray needs of the windows, which belong to the shell.
struct WindowHooks {
  // Shows, unminimizes and focuses the window `label`, ignoring each step's failure; does nothing
  // when there is no such window.
  std::function<void(const std::string& label)> show_window;
  // Hides the window `label`; its error text when that fails.
  std::function<Result<void, std::string>(const std::string& label)> hide_window;
};

struct TrayOptions {
  // The running Manager; null while none is registered (the limiter and Stop all then do nothing).
  std::shared_ptr<Manager> manager;
  // The eight application icons as PNG bytes: app_icons[n - 1] is icon n.
  std::array<std::string, 8> app_icons;
  // The themed icon shown when the chosen image cannot be decoded.
  std::string fallback_icon_name = "vyk";
  WindowHooks windows;
};

// The number of the application icon the user chose (`app_icon` 1 to 8), else 1; 1 without a
// Manager.
int chosen_icon_number(Manager* manager);

class Tray {
 public:
  // Builds the tray icon "vyk-tray" and registers it with the panel's watcher when there is one.
  // Fails only when the icon or its menu cannot be put on the bus; a session without a bus or
  // without a watcher gives a Tray that is not `available()`.
  static Result<std::unique_ptr<Tray>, std::string> create(AppHandle& app, TrayOptions options);

  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a panel shows our icons now: a watcher took the icon and has a host that draws it.
  bool available() const { return registered_ && host_ready_; }

  // Replaces the page's labels, sets the tooltip from them and rebuilds the menu.
  void set_labels(std::map<std::string, std::string> labels);
  // Builds the menu anew from the labels and the stored speed limit (after a settings change).
  void refresh_menu();
  // Shows the application icon the settings choose; an image that cannot be decoded changes
  // nothing.
  void apply_app_icon();

  // A menu choice by item id ("show", "add", "start_all", "pause_all", "limiter", "quit").
  void handle_menu_event(std::string_view id);
  // A left click on the tray icon.
  void handle_activate();

  // Properties windows' icons, by the window's label ("props-12" owns "tray-props-12").
  bool has_widget_icon(const std::string& window_label) const;
  // Creates the icon, or only changes its image and tooltip when it exists.
  Result<void, std::string> show_widget_icon(const std::string& window_label, std::string tip,
                                             IconPixmap image);
  // Removes the icon; nothing when there is none. Call it when the window is destroyed.
  void remove_widget_icon(const std::string& window_label);
  // A left click on a Properties window's icon: shows the window and removes the icon.
  void handle_widget_click(const std::string& window_label);
  // Hides a window through the shell's hook.
  Result<void, std::string> hide_window(const std::string& window_label);

 private:
  Tray(AppHandle& app, TrayOptions options);

  bool limiter_enabled() const;
  void switch_limiter();
  ItemLook main_look();
  void watcher_owner_changed(std::string owner);
  void read_host_state();

  AppHandle& app_;
  TrayOptions options_;
  TrayLabels labels_;

  GObjectPtr<GDBusConnection> connection_;  // the shared session connection; null without a bus
  DbusmenuServer* menu_server_ = nullptr;   // the process's one menu server (see tray.cpp)
  std::unique_ptr<StatusNotifierItem> item_;
  std::map<std::string, std::unique_ptr<StatusNotifierItem>> widget_items_;  // by window label

  // What the bus callbacks hold instead of `this`: GLib may still deliver one that was queued
  // before the Tray went, and it then finds null here.
  const std::shared_ptr<Tray*> self_ = std::make_shared<Tray*>(this);
  guint watcher_watch_ = 0;
  guint host_subscription_ = 0;
  std::string watcher_owner_;  // the unique name of the watcher we registered with
  bool registered_ = false;
  bool host_ready_ = false;
};

}  // namespace vyk::app::tray
