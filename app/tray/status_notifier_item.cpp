/*
 * Answers a panel's D-Bus calls for one tray icon from the state held in the item. Creation
 * exports the object and then claims a bus name; registering sends that name to the watcher, so it
 * needs a fully created item. From there panels drive the flow: property reads are built from the
 * fixed config and the current look, an Activate call runs the configured handler, and the setters
 * store a new look before they signal it. Destruction withdraws the object, then closes a private
 * connection or releases the name on a shared one.
 */
#include "app/tray/status_notifier_item.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "engine/core/log.h"

namespace vyk::app::tray {
namespace {

// The properties and calls panels use. The attention and overlay icons are never set, but panels
// read them with everything else and some give up on an item that lacks one.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Panels take a Menu path even from an item without a menu; this is the conventional "none".
constexpr const char* kNoMenuPath = "/NO_DBUSMENU";

// How long a registration may keep the main thread waiting for a watcher that does not answer.
constexpr int kRegisterTimeoutMs = 5000;

GDBusInterfaceInfo* interface_info() {
  // Parsed once and kept for the life of the process.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// An empty vector still gives an empty array of the right type, which the overlay and attention
// properties rely on.
GVariant* pixmaps_variant(const std::vector<IconPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    // The @ inserts the finished byte array as it is, and the builder takes over its floating
    // reference, so nothing here has to release it.
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The process id keeps names apart between processes and the counter within one: process 4242 gets
// a name ending in -4242-1 for its first item, then -4242-2.
std::string next_bus_name() {
  static std::atomic<unsigned> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
         std::to_string(++counter);
}

// Asks the bus for the name and waits. Anything but primary ownership is an error, since panels
// could not reach an item through a name it does not hold.
Result<void, std::string> request_name(GDBusConnection* connection, const std::string& name) {
  // With this flag a taken name is refused at once; otherwise the bus would queue us behind its
  // owner.
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  GErrorOut err;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
  if (!reply) return std::string(err->message);
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  if (result != kPrimaryOwner) return "the bus name " + name + " is taken";
  return {};
}

void on_registered_later(GObject* source, GAsyncResult* result, gpointer name) {
  // Takes back the string allocated for this call, so it is freed on both outcomes. The item
  // itself is not touched here, as it may be gone by the time the answer comes.
  std::unique_ptr<std::string> bus_name(static_cast<std::string*>(name));
  GErrorOut err;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, err.out()));
  if (!reply)
    vyk::log::get(vyk::log::kTray)
        ->warn("tray: the status notifier watcher refused {}: {}", *bus_name, err->message);
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(GObjectPtr<GDBusConnection> connection, bool own_connection,
                                       Config config, ItemLook look)
    : connection_(std::move(connection)),
      own_connection_(own_connection),
      config_(std::move(config)),
      look_(std::move(look)) {}

Result<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(
    GDBusConnection* connection, bool own_connection, Config config, ItemLook look) {
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(
      GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(connection))), own_connection,
      std::move(config), std::move(look)));

  // The null entry is the property setter: the interface declares its properties read-only.
  static const GDBusInterfaceVTable vtable{
      &StatusNotifierItem::on_method_call, &StatusNotifierItem::on_get_property, nullptr, {}};
  GErrorOut err;
  // The connection keeps the raw item pointer for its callbacks, so the item must stay at this
  // address until its destructor unregisters it. Moving the unique_ptr to the caller does not
  // change the address.
  item->registration_ = g_dbus_connection_register_object(connection, kItemPath, interface_info(),
                                                          &vtable, item.get(), nullptr, err.out());
  if (item->registration_ == 0) return std::string(err->message);

  // The name is claimed after the export, so whoever sees it finds the object already there. If
  // the claim fails, bus_name_ is still empty, and the destructor has no name to release on a
  // shared connection.
  const std::string name = next_bus_name();
  auto owned = request_name(connection, name);
  if (!owned.ok()) return std::move(owned).error();
  item->bus_name_ = name;
  return item;
}

Result<std::unique_ptr<StatusNotifierItem>, std::string>
StatusNotifierItem::create_on_own_connection(Config config, ItemLook look) {
  GErrorOut err;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, err.out());
  if (address == nullptr) return std::string(err->message);
  // Opens a private connection instead of the shared one g_bus_get_sync would return. The message
  // bus flag makes it introduce itself to the bus, without which it could not own a name.
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, err.out()));
  g_free(address);
  if (!connection) return std::string(err->message);
  return create(connection.get(), true, std::move(config), std::move(look));
}

StatusNotifierItem::~StatusNotifierItem() {
  // Comes first so that no later call is dispatched to the freed item.
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
  if (own_connection_) {
    // Closing drops the connection's names at once; the watcher forgets the item on that. Flushed
    // first: the item may go inside its own Activate, whose answer must still reach the panel.
    g_dbus_connection_flush(
        connection_.get(), nullptr,
        [](GObject* connection, GAsyncResult* result, gpointer) {
          // The pending flush keeps the connection alive after connection_ is released; closing
          // follows whether or not the flush succeeded.
          g_dbus_connection_flush_finish(G_DBUS_CONNECTION(connection), result, nullptr);
          g_dbus_connection_close(G_DBUS_CONNECTION(connection), nullptr, nullptr, nullptr);
        },
        nullptr);
  } else if (!bus_name_.empty()) {
    // The shared connection stays open, so the name has to be given back explicitly; the answer is
    // not waited for.
    g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
  }
}

void StatusNotifierItem::set_icon(std::vector<IconPixmap> icon, std::string icon_name) {
  look_.icon = std::move(icon);
  look_.icon_name = std::move(icon_name);
  // The look is stored before the signal, because panels respond to it by reading the properties
  // again.
  emit("NewIcon");
}

void StatusNotifierItem::set_tooltip(std::string tooltip) {
  if (tooltip == look_.tooltip) return;
  look_.tooltip = std::move(tooltip);
  emit("NewToolTip");
}

Result<void, std::string> StatusNotifierItem::register_with_watcher() {
  GErrorOut err;
  // Blocks for up to five seconds. With auto-start off, a missing watcher is an error rather than
  // a service for the bus to launch.
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), kWatcherName, kWatcherPath, kWatcherInterface,
      "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, nullptr, err.out()));
  if (!reply) return std::string(err->message);
  return {};
}

void StatusNotifierItem::register_with_watcher_later() {
  // The heap copy of the name belongs to the callback, so the item may be destroyed before the
  // watcher answers.
  g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, nullptr,
                         &on_registered_later, new std::string(bus_name_));
}

void StatusNotifierItem::emit(const char* signal) {
  g_dbus_connection_emit_signal(connection_.get(), nullptr, kItemPath, kItemInterface, signal,
                                nullptr, nullptr);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant*,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Answered before the handler runs, which may take long or destroy the item. This also gives up
  // the invocation, so it must not be used below.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The menu opens through dbusmenu, so the other calls have nothing to do.
  if (std::strcmp(method, "Activate") != 0 || !item->config_.on_activate) return;
  // A copy: the handler may destroy the item, and with it its own function object.
  const auto on_activate = item->config_.on_activate;
  on_activate();
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* property, GError** error,
                                              gpointer self) {
  const auto* item = static_cast<const StatusNotifierItem*>(self);
  const auto is = [&](const char* name) { return std::strcmp(property, name) == 0; };
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  if (is("Id")) return g_variant_new_string(item->config_.id.c_str());
  if (is("Title")) return g_variant_new_string(item->config_.title.c_str());
  if (is("Status")) return g_variant_new_string("Active");
  if (is("WindowId")) return g_variant_new_int32(0);
  if (is("IconName"))
    return g_variant_new_string(item->look_.icon.empty() ? item->look_.icon_name.c_str() : "");
  if (is("IconPixmap")) return pixmaps_variant(item->look_.icon);
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return pixmaps_variant({});
  if (is("IconThemePath") || is("OverlayIconName") || is("AttentionIconName") ||
      is("AttentionMovieName"))
    return g_variant_new_string("");
  // The tip text goes in as the tooltip's title, the third field; its icon name, pixmaps and
  // description stay empty.
  if (is("ToolTip"))
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), item->look_.tooltip.c_str(), "");
  // False tells the panel that a left click should call Activate instead of opening the menu.
  if (is("ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (is("Menu"))
    return g_variant_new_object_path(
        item->config_.menu_path.empty() ? kNoMenuPath : item->config_.menu_path.c_str());
  // GDBus needs the error set whenever null is returned, so an unknown name has to end here.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace vyk::app::tray
