/*
 * Plays the desktop panel for the tray tests: it calls the icon and its menu over D-Bus, collects
 * their signals, and builds the manager, tray and watcher a test needs. Calls go out
 * asynchronously and pump_until turns GLib's default main loop until the answer is in, so code
 * served by that same loop can reply. Panel turns the replies into plain strings, pixmaps and
 * rows. A test starts the manager first if it wants one, since make_tray hands over whatever
 * manager is set at that moment.
 */
#include "tests/app/tray/tray_rig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/patience.h"

namespace vyk::test::tray {
namespace {

// Shared by the waiting caller and the callback. If the wait runs out first, a late reply still
// writes into a live object.
struct PendingCall {
  bool done = false;
  GVariantPtr reply;
  std::string error;
};

// Owns the heap-allocated shared pointer passed as data and frees it on return. A failed call
// leaves the reply null and its message in error.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<PendingCall>> pending(
      static_cast<std::shared_ptr<PendingCall>*>(data));
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
  if (reply == nullptr) {
    (*pending)->error = err->message;
    g_error_free(err);
  }
  (*pending)->reply.reset(reply);
  (*pending)->done = true;
}

// Sends the call and runs the loop until it is answered. A blocking call would stop the loop, and
// an object served from it could never reply. The connection takes over the floating parameters.
// After a timeout the result has no reply and no error text, but the test has already been marked
// as failed.
std::shared_ptr<PendingCall> call_async(GDBusConnection* connection, const std::string& bus,
                                        const std::string& path, const char* interface,
                                        const char* method, GVariant* parameters) {
  auto pending = std::make_shared<PendingCall>();
  g_dbus_connection_call(connection, bus.c_str(), path.c_str(), interface, method, parameters,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &on_reply,
                         new std::shared_ptr<PendingCall>(pending));
  EXPECT_TRUE(pump_until([&] { return pending->done; })) << method << " got no answer";
  return pending;
}

// A file that can't be opened gives an empty string, which brand_icons reports as a failure.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Tests the condition before the time, so one that already holds succeeds at once. Returns false
// when the time runs out and leaves it to the caller whether that is a failure.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  test::Patience patience(timeout);
  GMainContext* context = g_main_context_default();
  while (!done()) {
    if (patience.over()) return false;
    // Wake now and then: some conditions change on other threads (the watcher's).
    GSource* wake = g_timeout_source_new(20);
    g_source_set_callback(
        wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, context);
    // TRUE blocks until some source is ready, which saves a busy loop; the timer above limits that
    // to about 20 ms.
    g_main_context_iteration(context, TRUE);
    // If something else ended the wait, the timer is still attached and has to be removed, or one
    // would be left behind on each turn.
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

std::string solid_png(std::uint32_t rgba, int side) {
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side));
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr));
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

// Moves the alpha from the end to the front: 0x11223380 gives the bytes 80 11 22 33.
std::string argb_bytes(std::uint32_t rgba) {
  return {static_cast<char>(rgba & 0xff), static_cast<char>(rgba >> 24),
          static_cast<char>((rgba >> 16) & 0xff), static_cast<char>((rgba >> 8) & 0xff)};
}

// Keeps the order of the number, high byte first: 0x11223380 gives 11 22 33 80, repeated side
// times side.
std::vector<std::uint8_t> solid_rgba(std::uint32_t rgba, int side) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < side * side; ++i)
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(rgba >> shift));
  return out;
}

std::array<std::string, 8> brand_icons() {
  std::array<std::string, 8> icons;
  for (int n = 1; n <= 8; ++n) {
    icons[n - 1] =
        read_whole(std::string(VYK_SOURCE_DIR) + "/ui/public/brand/" + std::to_string(n) + ".png");
    EXPECT_FALSE(icons[n - 1].empty()) << "brand icon " << n;
  }
  return icons;
}

// Opens a connection of its own and not GLib's shared one, so the panel has a bus name apart from
// other users in this process. If a step fails, the test is marked as failed and subscription_ is
// left unset for the destructor.
Panel::Panel() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (address == nullptr) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return;
  }
  connection_.reset(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err));
  g_free(address);
  if (!connection_) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return;
  }
  // No filter is set, so signals of every interface are kept along with their sender; signals()
  // picks out the ones that count.
  subscription_ = g_dbus_connection_signal_subscribe(
      connection_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
         const gchar* signal, GVariant*, gpointer seen) {
        (*static_cast<std::shared_ptr<std::vector<Seen>>*>(seen))
            ->push_back({sender, std::string(interface) + "." + signal});
      },
      // Signals already queued may still be delivered after the Panel is gone; they write into
      // this copy, which GLib frees after the last of them.
      new std::shared_ptr<std::vector<Seen>>(seen_),
      [](gpointer seen) { delete static_cast<std::shared_ptr<std::vector<Seen>>*>(seen); });
}

Panel::~Panel() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
}

// For calls that must succeed: an error fails the test and gives back null, which callers check
// for.
GVariantPtr Panel::call(const std::string& bus, const std::string& path, const char* interface,
                        const char* method, GVariant* parameters) {
  auto pending = call_async(connection_.get(), bus, path, interface, method, parameters);
  EXPECT_EQ(pending->error, "") << method;
  return std::move(pending->reply);
}

// Hands the error text to the test without failing it; an empty string means that no error came
// back.
std::string Panel::call_error(const std::string& bus, const std::string& path,
                              const char* interface, const char* method, GVariant* parameters) {
  return call_async(connection_.get(), bus, path, interface, method, parameters)->error;
}

// The reply is a tuple around a variant. g_variant_get returns a new reference to the inner value,
// which the returned pointer then owns, so it outlives the reply.
GVariantPtr Panel::property(const StatusNotifierWatcher::Item& item, const char* name) {
  GVariantPtr reply = call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return GVariantPtr(value);
}

std::string Panel::string_property(const StatusNotifierWatcher::Item& item, const char* name) {
  GVariantPtr value = property(item, name);
  if (!value) return "<none>";
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value.get(), nullptr);
  gchar* text = g_variant_print(value.get(), FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

std::vector<IconPixmap> Panel::icon(const StatusNotifierWatcher::Item& item) {
  std::vector<IconPixmap> out;
  GVariantPtr value = property(item, "IconPixmap");
  if (!value) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, value.get());
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  // The "@ay" format gives a new reference to the byte array on each turn, so each is released
  // once its bytes are copied.
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &n, 1));
    out.push_back({width, height, std::string(data, n)});
    g_variant_unref(bytes);
  }
  return out;
}

std::string Panel::tooltip(const StatusNotifierWatcher::Item& item) {
  GVariantPtr value = property(item, "ToolTip");
  if (!value) return "<none>";
  const gchar* title = nullptr;
  // The title is the third field of the tooltip, after the icon name and the pixmaps. "&s" only
  // borrows the text, and the returned string copies it before value is released.
  g_variant_get_child(value.get(), 2, "&s", &title);
  return title;
}

// Scroll takes a distance and a direction, the other methods a screen position, so the argument
// types have to differ.
void Panel::activate(const StatusNotifierWatcher::Item& item, const char* method) {
  if (std::string_view(method) == "Scroll")
    call(item.bus_name, item.object_path, "org.kde.StatusNotifierItem", method,
         g_variant_new("(is)", 1, "vertical"));
  else
    call(item.bus_name, item.object_path, "org.kde.StatusNotifierItem", method,
         g_variant_new("(ii)", 10, 20));
}

std::vector<MenuRow> Panel::menu(const StatusNotifierWatcher::Item& item) {
  std::vector<MenuRow> rows;
  const std::string path = string_property(item, "Menu");
  const auto get_layout = [&] {
    // Asks from the root, id 0, for every level (-1), with an empty list of names, which stands
    // for all properties.
    return call_async(connection_.get(), item.bus_name, path, "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  };
  auto pending = get_layout();
  if (pending->error.find("UnknownMethod") != std::string::npos) {
    // The menu goes on the bus a moment after the icon (libdbusmenu exports it asynchronously)
    // and announces itself with LayoutUpdated; a panel that asked too early asks again then.
    signals(item, "com.canonical.dbusmenu.LayoutUpdated", 1);
    pending = get_layout();
  }
  EXPECT_EQ(pending->error, "") << "GetLayout";
  GVariantPtr reply = std::move(pending->reply);
  if (!reply) return rows;
  // The reply is a revision number followed by the root entry, and an entry is its id, its
  // properties and its children. Hence child 1 here and child 2 below; each child is wrapped in a
  // variant of its own.
  GVariantPtr layout(g_variant_get_child_value(reply.get(), 1));
  GVariantPtr children(g_variant_get_child_value(layout.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
    GVariantPtr child(g_variant_get_variant(boxed.get()));
    MenuRow row;
    GVariantPtr props(g_variant_get_child_value(child.get(), 1));
    g_variant_get_child(child.get(), 0, "i", &row.id);
    const gchar* text = nullptr;
    if (g_variant_lookup(props.get(), "type", "&s", &text)) row.type = text;
    if (g_variant_lookup(props.get(), "label", "&s", &text)) row.label = text;
    if (g_variant_lookup(props.get(), "toggle-type", "&s", &text)) row.toggle_type = text;
    // Properties the menu doesn't send leave the row's fields at their defaults.
    gint32 state = -1;
    if (g_variant_lookup(props.get(), "toggle-state", "i", &state)) row.toggle_state = state;
    rows.push_back(row);
  }
  return rows;
}

// Reads the menu afresh and clicks the first row with this label, so the id is current. The label
// must be as the panel receives it, with underscores doubled.
void Panel::click(const StatusNotifierWatcher::Item& item, const std::string& label) {
  for (const auto& row : menu(item)) {
    if (row.label != label) continue;
    call(item.bus_name, string_property(item, "Menu"), "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u));
    return;
  }
  ADD_FAILURE() << "no menu item labelled " << label;
}

int Panel::signals(const StatusNotifierWatcher::Item& item, const std::string& signal,
                   int at_least) {
  // Signals carry the sender's unique name, not the well-known one it registered, so the owner has
  // to be looked up before counting.
  GVariantPtr owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", item.bus_name.c_str()));
  if (!owner) return 0;
  const gchar* sender = nullptr;
  g_variant_get(owner.get(), "(&s)", &sender);
  // A name without a dot is taken as one of the icon's own signals; the menu's have to be given
  // with their interface.
  const std::string name =
      signal.find('.') == std::string::npos ? "org.kde.StatusNotifierItem." + signal : signal;
  const auto count = [&] {
    int n = 0;
    for (const auto& s : *seen_) n += s.sender == sender && s.signal == name ? 1 : 0;
    return n;
  };
  // The result is ignored on purpose: after a timeout the count so far is returned, and the test
  // compares it.
  pump_until([&] { return count() >= at_least; });
  return count();
}

// The hooks capture this, so the object must outlive the tray they are given to. With hide_error
// set, hiding fails and nothing is added to hidden.
app::tray::WindowHooks RecordedWindows::hooks() {
  return {
      .show_window = [this](const std::string& label) { shown.push_back(label); },
      .hide_window = [this](const std::string& label) -> Result<void, std::string> {
        if (hide_error) return *hide_error;
        hidden.push_back(label);
        return {};
      },
  };
}

void TrayTest::SetUp() {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
      << "the tray's tests need a session bus of their own: run them inside dbus-run-session";
  panel = std::make_unique<Panel>();
}

void TrayTest::TearDown() {
  // The tray goes first, while the manager it was given is still running and the bus still has its
  // watcher.
  tray.reset();
  // Let what the tray left queued (name releases, menu exports) run before the next test.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  panel.reset();
  if (manager) manager->shutdown();
  manager.reset();
  watcher.reset();
}

// The settings are bare JSON members, such as "app_icon": 5, appended after the download
// directory. The file has to be written before the manager starts, as that is when it is meant to
// be read.
std::shared_ptr<Manager> TrayTest::start_manager(const std::string& settings) {
  data_ = std::make_unique<TempDir>();
  std::string body = "{\"download_dir\": \"" + (data_->path() / "downloads").string() + "\"";
  if (!settings.empty()) body += ", " + settings;
  data_->write("data/settings.json", body + "}");
  auto started =
      Manager::start(data_->path() / "data", make_event_callback([](const EngineEvent&) {}));
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().to_string());
  if (started.ok()) manager = started.value();
  return manager;
}

// Without a given set the real brand icons are used. Returns false after marking the test as
// failed, so callers can stop before they touch a tray that isn't there.
bool TrayTest::make_tray(std::optional<std::array<std::string, 8>> icons) {
  auto made = app::tray::Tray::create(app, {.manager = manager,
                                            .app_icons = icons ? *icons : brand_icons(),
                                            .fallback_icon_name = "vyk",
                                            .windows = windows.hooks()});
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
  if (!made.ok()) return false;
  tray = std::move(made).value();
  return true;
}

void TrayTest::start_watcher(StatusNotifierWatcher::Options options) {
  auto started = StatusNotifierWatcher::start(std::move(options));
  ASSERT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  watcher = std::move(started).value();
}

// Waits for the first registration. If none comes, it returns an empty item after marking the
// failure, and avoids calling front() on an empty list.
StatusNotifierWatcher::Item TrayTest::tray_item() {
  EXPECT_TRUE(pump_until([&] { return !watcher->items().empty(); })) << "no item registered";
  const auto items = watcher->items();
  return items.empty() ? StatusNotifierWatcher::Item{} : items.front();
}

// Asks each registered item for its Id over the bus and doesn't wait for new ones, so the item
// must already be registered.
std::optional<StatusNotifierWatcher::Item> TrayTest::item_with_id(const std::string& id) {
  for (const auto& item : watcher->items())
    if (panel->string_property(item, "Id") == id) return item;
  return std::nullopt;
}

}  // namespace vyk::test::tray
