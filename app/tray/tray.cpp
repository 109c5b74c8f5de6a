/*
 * Keeps the application's tray icon, its menu and the extra icons for windows in step with the
 * panel's watcher. Creation joins the session bus, puts up the menu, exports the main item and
 * then follows the watcher; when a new watcher appears, the main item registers again and, if
 * accepted, the widget items follow. Callbacks from GLib and the menu reach the Tray through a
 * shared cell that the destructor clears, so a late one finds nothing to call. Menu choices and
 * icon clicks end in the application handle, the manager or the window callbacks.
 */
#include "app/tray/tray.h"

#include <utility>

#include "app/tray/tray_menu.h"
#include "engine/core/log.h"
#include "engine/core/text.h"

namespace vyk::app::tray {
namespace {

constexpr const char* kTrayId = "vyk-tray";
constexpr const char* kMenuPath = "/MenuBar";
constexpr std::string_view kWidgetIconPrefix = "tray-";

// The menu's server lives as long as the process and serves each Tray in turn. libdbusmenu puts
// it on the bus asynchronously, and a server dropped before that finished crashes inside the
// library on the next turn of the main loop (a Tray that failed half-way, or one made and dropped
// at once).
DbusmenuServer* menu_server() {
  static DbusmenuServer* const server = dbusmenu_server_new(kMenuPath);
  return server;
}

// The watcher's current owner on the bus, or "" when nobody holds the name.
std::string watcher_owner(GDBusConnection* connection) {
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  // The bus answers with an error when nobody owns the name; that and a failed call both read as
  // no watcher.
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return owner;
}

using TrayLink = std::shared_ptr<Tray*>;
// Gives a GLib registration its own heap copy of the link, which free_link deletes when the
// registration ends. The copies share one cell, so clearing it once reaches all of them.
gpointer link_to(const TrayLink& self) {
  return new TrayLink(self);
}
void free_link(gpointer link) {
  delete static_cast<TrayLink*>(link);
}
Tray* linked(gpointer link) {
  return *static_cast<TrayLink*>(link)->get();
}

}  // namespace

// The result is 1 to 8: without a manager, or with a stored 0 or 9, it is 1. Callers subtract one
// to index the icon list, so the range must hold.
int chosen_icon_number(Manager* manager) {
  if (manager == nullptr) return 1;
  const std::uint32_t n = manager->settings().app_icon;
  return n >= 1 && n <= 8 ? static_cast<int>(n) : 1;
}

Tray::Tray(AppHandle& app, TrayOptions options) : app_(app), options_(std::move(options)) {}

Result<std::unique_ptr<Tray>, std::string> Tray::create(AppHandle& app, TrayOptions options) {
  std::unique_ptr<Tray> tray(new Tray(app, std::move(options)));

  GErrorOut err;
  tray->connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  // Having no session bus is not a failure: the Tray comes back without item or menu server, which
  // is why other methods test these for null.
  if (!tray->connection_) {
    vyk::log::get(vyk::log::kTray)->info("tray: no session bus, so no tray: {}", err->message);
    return tray;
  }

  tray->menu_server_ = menu_server();
  if (tray->menu_server_ == nullptr) return std::string("the tray menu could not be created");
  tray->refresh_menu();

  auto item = StatusNotifierItem::create(tray->connection_.get(), false,
                                         {.id = kTrayId,
                                          .title = std::string(kProductTitle),
                                          .menu_path = kMenuPath,
                                          .on_activate =
                                              [link = tray->self_] {
                                                if (Tray* t = *link) t->handle_activate();
                                              }},
                                         tray->main_look());
  if (!item.ok()) return std::move(item).error();
  tray->item_ = std::move(item).value();

  // Follow the watcher from now on: a panel that starts, stops or restarts while we run.
  tray->host_subscription_ = g_dbus_connection_signal_subscribe(
      tray->connection_.get(), kWatcherName, kWatcherInterface, "StatusNotifierHostRegistered",
      kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer link) {
        if (Tray* tray = linked(link)) tray->host_ready_ = true;
      },
      link_to(tray->self_), &free_link);
  // The watch's first report normally repeats the owner asked for at the end of this method.
  // watcher_owner_changed ignores an owner it already knows, so the items do not register twice.
  tray->watcher_watch_ = g_bus_watch_name_on_connection(
      tray->connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer link) {
        if (Tray* tray = linked(link)) tray->watcher_owner_changed(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer link) {
        if (Tray* tray = linked(link)) tray->watcher_owner_changed({});
      },
      link_to(tray->self_), &free_link);

  // Answer `available()` right away rather than after the watch's first report.
  tray->watcher_owner_changed(watcher_owner(tray->connection_.get()));
  if (!tray->registered_)
    vyk::log::get(vyk::log::kTray)
        ->info(
            "tray: no status notifier watcher took the tray icon; it stays hidden until one does");
  return tray;
}

Tray::~Tray() {
  *self_ = nullptr;
  // With the shared cell already cleared, a callback still queued finds no Tray; the subscriptions
  // then end while the connection still exists.
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  if (host_subscription_ != 0)
    g_dbus_connection_signal_unsubscribe(connection_.get(), host_subscription_);
  widget_items_.clear();
  item_.reset();
  // Frees the items, whose actions point at this Tray.
  if (menu_server_ != nullptr) {
    // The server outlives the Tray, so it gets an empty root in place of the old menu.
    GObjectPtr<DbusmenuMenuitem> empty(dbusmenu_menuitem_new());
    dbusmenu_server_set_root(menu_server_, empty.get());
  }
}

ItemLook Tray::main_look() {
  ItemLook look;
  look.tooltip = std::string(kProductTitle);
  const int n = chosen_icon_number(options_.manager.get());
  auto icon = pixmaps_from_png(options_.app_icons[n - 1]);
  if (icon.ok())
    look.icon = std::move(icon).value();
  else
    look.icon_name = options_.fallback_icon_name;
  return look;
}

// Brings the registrations in line with a new owner. Both flags drop first, since a new watcher
// knows none of our items. An empty owner stops there; otherwise the main item registers, the host
// state is read and the widget items follow.
void Tray::watcher_owner_changed(std::string owner) {
  if (owner == watcher_owner_) return;
  watcher_owner_ = std::move(owner);
  registered_ = false;
  host_ready_ = false;
  if (watcher_owner_.empty()) return;

  auto registered = item_->register_with_watcher();
  if (!registered.ok()) {
    vyk::log::get(vyk::log::kTray)
        ->warn("tray: the status notifier watcher refused the tray icon: {}", registered.error());
    return;
  }
  registered_ = true;
  read_host_state();
  // A refused widget icon is only logged and stays in the map, so the next watcher gets another
  // try.
  for (auto& [label, item] : widget_items_) {
    auto again = item->register_with_watcher();
    if (!again.ok())
      vyk::log::get(vyk::log::kTray)
          ->warn("tray: the status notifier watcher refused {}: {}", item->id(), again.error());
  }
}

void Tray::read_host_state() {
  // A watcher without a host takes icons that nobody draws. One that cannot say is taken at its
  // word that it has one.
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr));
  if (!reply) {
    host_ready_ = true;
    return;
  }
  GVariantPtr value;
  {
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    value.reset(inner);
  }
  // An answer that is not a boolean counts as yes. The type test comes first because reading
  // another type as a boolean is invalid.
  host_ready_ = !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) ||
                g_variant_get_boolean(value.get());
}

void Tray::set_labels(std::map<std::string, std::string> labels) {
  labels_.replace(std::move(labels));
  if (item_) item_->set_tooltip(labels_.label(kTooltip, kProductTitle));
  refresh_menu();
}

bool Tray::limiter_enabled() const {
  return options_.manager && options_.manager->settings().speed_limit_kib != 0;
}

void Tray::refresh_menu() {
  if (menu_server_ == nullptr) return;
  // The whole menu is rebuilt each time. The server keeps its own reference to the root, so ours
  // can go at the end.
  GObjectPtr<DbusmenuMenuitem> root =
      build_dbusmenu(tray_menu_entries(labels_, limiter_enabled()), [link = self_](std::string id) {
        if (Tray* t = *link) t->handle_menu_event(id);
      });
  dbusmenu_server_set_root(menu_server_, root.get());
}

void Tray::apply_app_icon() {
  if (!item_) return;
  const int n = chosen_icon_number(options_.manager.get());
  auto icon = pixmaps_from_png(options_.app_icons[n - 1]);
  // An icon that cannot be decoded leaves the current one in place, unlike main_look, which has
  // none to keep and falls back to a themed name.
  if (!icon.ok()) return;
  item_->set_icon(std::move(icon).value(), {});
}

void Tray::handle_menu_event(std::string_view id) {
  if (id == kAdd) {
    app_.show_main_window();
    app_.emit("vyk://tray", std::string(kAdd));
  } else if (id == kShow) {
    app_.show_main_window();
  } else if (id == kStartAll) {
    app_.emit("vyk://tray", std::string(kStartAll));
  } else if (id == kPauseAll) {
    if (options_.manager) options_.manager->pause_all();
  } else if (id == kLimiter) {
    switch_limiter();
  } else if (id == kQuit) {
    app_.quit();
  }
}

void Tray::switch_limiter() {
  if (options_.manager) {
    Settings settings = options_.manager->settings();
    // speed_limit_kib is the limit in force and speed_limiter_kib the value to switch back on:
    // with 0 and 500 a click sets 500 and the next one sets 0. If the second is 0 too, 1 is used,
    // because 0 would leave the limiter off.
    if (settings.speed_limit_kib != 0)
      settings.speed_limit_kib = 0;
    else
      settings.speed_limit_kib = settings.speed_limiter_kib != 0 ? settings.speed_limiter_kib : 1;
    auto updated = options_.manager->update_settings(std::move(settings));
    if (!updated.ok())
      vyk::log::get(vyk::log::kTray)
          ->warn("tray: could not change the speed limiter: {}", updated.error().to_string());
    // Sent either way: the pages reload what is stored, which is right in both cases.
    app_.emit("vyk://settings-changed", nullptr);
  }
  // Rebuilt after a refused change as well, so the menu shows the state the manager holds.
  refresh_menu();
}

void Tray::handle_activate() {
  app_.show_main_window();
}

bool Tray::has_widget_icon(const std::string& window_label) const {
  return widget_items_.contains(window_label);
}

Result<void, std::string> Tray::show_widget_icon(const std::string& window_label, std::string tip,
                                                 IconPixmap image) {
  // D-Bus strings must be valid UTF-8, so the text is converted before either path uses it.
  tip = utf8_lossy(tip);
  // One icon per window label: a second call changes the existing icon, even if no tray is
  // available at the moment.
  if (const auto it = widget_items_.find(window_label); it != widget_items_.end()) {
    it->second->set_icon({std::move(image)}, {});
    it->second->set_tooltip(std::move(tip));
    return {};
  }
  if (!available()) return std::string("no system tray is available");

  auto item = StatusNotifierItem::create_on_own_connection(
      {.id = std::string(kWidgetIconPrefix) + window_label,
       .title = std::string(kProductTitle),
       .menu_path = {},
       .on_activate =
           [link = self_, window_label] {
             if (Tray* t = *link) t->handle_widget_click(window_label);
           }},
      ItemLook{.tooltip = std::move(tip), .icon = {std::move(image)}, .icon_name = {}});
  if (!item.ok()) return std::move(item).error();
  // Registration comes before the map entry, so a refused item is not kept, and its connection
  // closes as it is destroyed.
  VYK_TRY_VOID(item.value()->register_with_watcher());
  widget_items_.emplace(window_label, std::move(item).value());
  return {};
}

void Tray::remove_widget_icon(const std::string& window_label) {
  widget_items_.erase(window_label);
}

void Tray::handle_widget_click(const std::string& window_label) {
  // The window comes back before its icon goes. The label is the one captured by the click
  // handler, and it outlives the item because on_method_call runs a copy of that handler.
  if (options_.windows.show_window) options_.windows.show_window(window_label);
  remove_widget_icon(window_label);
}

Result<void, std::string> Tray::hide_window(const std::string& window_label) {
  // An unset callback is an error for the caller here, whereas handle_widget_click just skips a
  // missing one.
  if (!options_.windows.hide_window) return std::string("the window cannot be hidden");
  return options_.windows.hide_window(window_label);
}

}  // namespace vyk::app::tray
