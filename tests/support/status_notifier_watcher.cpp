/*
 * Plays the tray watcher on a private connection to the session bus, served by one thread with its
 * own GLib main context. start() launches that thread and waits until it has the name or an error.
 * From then on method calls, property reads and name changes arrive as callbacks on that thread,
 * which update the item lists under state_mutex and then send the matching signals. The test's
 * thread reads copies of the lists, waits on the condition variable, or posts work into the
 * context with run_on. Destruction quits the loop, joins the thread and only then frees the loop
 * and context.
 */
#include "tests/support/status_notifier_watcher.h"

#include <future>

#include <gio/gio.h>

namespace vyk::test {
namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before on_call or on_property sees them, so
// a name added here needs a branch there too.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// The form used in signals and in the item list: bus name ":1.42" with path "/tray" gives
// ":1.42/tray".
std::string item_text(const StatusNotifierWatcher::Item& item) {
  return item.bus_name + item.object_path;
}

// Runs `fn` on `context`'s thread and waits for it.
void run_on(GMainContext* context, std::function<void()> fn) {
  // `done` and `call` live on this stack frame, which works because the function does not return
  // before the callback has used them. If the context's loop never runs, the wait never ends.
  std::promise<void> done;
  struct Call {
    std::function<void()> fn;
    std::promise<void>* done;
  } call{std::move(fn), &done};
  g_main_context_invoke(
      context,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->fn();
        c->done->set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.get_future().wait();
}

}  // namespace

// What the bus thread and the watcher object share. `options` is set before the thread starts and
// not changed afterwards, so it is read without the lock.
struct StatusNotifierWatcher::Impl {
  Options options;

  mutable std::mutex state_mutex;
  mutable std::condition_variable changed;
  std::vector<Item> items;          // guarded by state_mutex
  std::vector<Item> registrations;  // guarded by state_mutex
  bool host = true;                 // guarded by state_mutex

  // Owned and used by the watcher's thread only, once it runs.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object = 0;
  guint name_subscription = 0;
  std::thread thread;

  std::string connect();
  void disconnect();
  void take(GDBusMethodInvocation* invocation, const std::string& service);
  void forget(const std::string& bus_name);
  // A null destination makes the signal a broadcast. Call it on the watcher's thread; a floating
  // `args` is taken over by the call.
  void emit(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(connection, nullptr, kPath, kInterface, signal, args, nullptr);
  }
  // Called without state_mutex held, so on_change may call items() or registrations(), which lock
  // it. The callback runs on the bus thread, and no other call is served until it returns.
  void notify(bool registered, const Item& item) {
    if (options.on_change) options.on_change(registered, item);
    changed.notify_all();
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer self);
};

// Returns an empty text on success and the reason otherwise. It may stop halfway, and disconnect()
// then releases whatever was set up. It has to run with the watcher's context as the thread
// default, because GDBus delivers the callbacks registered here to that context.
std::string StatusNotifierWatcher::Impl::connect() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (address == nullptr) {
    std::string text = err->message;
    g_error_free(err);
    return text;
  }
  // A connection of its own instead of the shared one from g_bus_get, so closing it drops the
  // watcher's name without touching the connection of the code under test.
  connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (connection == nullptr) {
    std::string text = err->message;
    g_error_free(err);
    return text;
  }

  node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{&Impl::on_call, &Impl::on_property, nullptr, {}};
  // The object and the subscription are in place before the name is requested, so whoever sees the
  // name appear can call it at once. Calls that arrive before the loop runs wait in the context.
  object = g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &vtable, this,
                                             nullptr, nullptr);
  name_subscription = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer self) {
        const gchar* name = nullptr;
        const gchar* old_owner = nullptr;
        const gchar* new_owner = nullptr;
        // "&s" borrows the strings from `parameters`, so they hold only during this callback;
        // forget() gets its own copy.
        g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
        // An empty new owner means the name has left the bus. A name that merely passes to another
        // owner keeps its items.
        if (*new_owner == '\0') static_cast<Impl*>(self)->forget(name);
      },
      this, nullptr);

  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (reply == nullptr) {
    std::string text = err->message;
    g_error_free(err);
    return text;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // 1 is the bus's answer for having become the primary owner. With queueing turned off, a name
  // held by someone else gives another number and counts as a failure.
  if (result != 1) return std::string(kName) + " is taken";
  return {};
}

// Also runs after a connect() that failed partway, hence the checks for null and 0. The
// subscription and object go first, while the connection they belong to still exists.
void StatusNotifierWatcher::Impl::disconnect() {
  if (connection != nullptr) {
    if (name_subscription != 0) g_dbus_connection_signal_unsubscribe(connection, name_subscription);
    if (object != 0) g_dbus_connection_unregister_object(connection, object);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  if (node != nullptr) g_dbus_node_info_unref(node);
}

// Answers the invocation exactly once on each path, since either kind of return uses it up.
void StatusNotifierWatcher::Impl::take(GDBusMethodInvocation* invocation,
                                       const std::string& service) {
  // In the name form, "org.example.Tray" becomes that bus name with the default path. In the path
  // form, "/tray" sent by ":1.42" becomes bus name ":1.42" with path "/tray".
  Item item{service, service, "/StatusNotifierItem"};
  if (service.starts_with("/"))
    item = {service, g_dbus_method_invocation_get_sender(invocation), service};
  // As a real watcher does: an item whose name nobody holds cannot be shown.
  GVariant* owner = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", item.bus_name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // Stays FALSE when the question itself fails, so the item is then turned down as well.
  gboolean has_owner = FALSE;
  if (owner != nullptr) {
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
  }
  if (!has_owner) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
                                          "%s is not on the bus", item.bus_name.c_str());
    return;
  }
  bool added = false;
  {
    std::lock_guard lock(state_mutex);
    bool known = false;
    // A repeated registration is answered as a success but adds nothing and sends no signal. After
    // forget() the same item counts as new and enters `registrations` again.
    for (const auto& i : items) known = known || i == item;
    if (!known) {
      items.push_back(item);
      registrations.push_back(item);
      added = true;
    }
  }
  // The list is already updated, so a caller that reads the items after this reply finds its own
  // among them.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!added) return;
  emit("StatusNotifierItemRegistered", g_variant_new("(s)", item_text(item).c_str()));
  notify(true, item);
}

// One bus name can hold several items with different paths. They are gathered under the lock and
// announced after it is released, because on_change may take the lock itself.
void StatusNotifierWatcher::Impl::forget(const std::string& bus_name) {
  std::vector<Item> gone;
  {
    std::lock_guard lock(state_mutex);
    std::erase_if(items, [&](const Item& i) {
      if (i.bus_name != bus_name) return false;
      gone.push_back(i);
      return true;
    });
  }
  for (const auto& item : gone) {
    emit("StatusNotifierItemUnregistered", g_variant_new("(s)", item_text(item).c_str()));
    notify(false, item);
  }
}

void StatusNotifierWatcher::Impl::on_call(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* method, GVariant* parameters,
                                          GDBusMethodInvocation* invocation, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  const gchar* service = nullptr;
  // Both methods take a single string, so it can be unpacked before the method is known.
  g_variant_get(parameters, "(&s)", &service);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    impl->take(invocation, service);
    return;
  }
  // Anything else is RegisterStatusNotifierHost, the only other method described. The host's name
  // is not kept, and `host` does not turn false again.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  {
    std::lock_guard lock(impl->state_mutex);
    impl->host = true;
  }
  impl->emit("StatusNotifierHostRegistered", nullptr);
}

GVariant* StatusNotifierWatcher::Impl::on_property(GDBusConnection*, const gchar*, const gchar*,
                                                   const gchar*, const gchar* property, GError**,
                                                   gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  std::lock_guard lock(impl->state_mutex);
  const std::string_view name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(impl->host);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // The remaining property is RegisteredStatusNotifierItems; with no items the builder still
  // yields a valid empty array, because its type is given.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : impl->items) g_variant_builder_add(&list, "s", item_text(item).c_str());
  return g_variant_builder_end(&list);
}

StatusNotifierWatcher::StatusNotifierWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<StatusNotifierWatcher>, std::string> StatusNotifierWatcher::start(
    Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->host = impl->options.host;
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);

  std::promise<std::string> ready;
  auto started = ready.get_future();
  // The thread keeps this plain pointer. Moving the unique_ptr later changes the owner, not the
  // address.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw, ready = std::move(ready)]() mutable {
    g_main_context_push_thread_default(raw->context);
    std::string failure = raw->connect();
    // Read before the text is moved into the promise, after which `failure` can no longer be
    // relied on.
    const bool ok = failure.empty();
    ready.set_value(std::move(failure));
    if (ok) g_main_loop_run(raw->loop);
    raw->disconnect();
    g_main_context_pop_thread_default(raw->context);
  });
  std::string failure = started.get();
  if (!failure.empty()) {
    // No StatusNotifierWatcher was made, so its destructor will not clean up. The thread still
    // runs disconnect() on the context, so it is joined before that is freed.
    impl->thread.join();
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
    return failure;
  }
  return std::unique_ptr<StatusNotifierWatcher>(new StatusNotifierWatcher(std::move(impl)));
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  // Quit from inside the loop: a quit that came before the loop ran would be lost.
  GMainLoop* loop = impl_->loop;
  run_on(impl_->context, [loop] { g_main_loop_quit(loop); });
  // The thread closes the connection before it ends, so the name is gone once this returns. A
  // thread cannot join itself, so the watcher must not be destroyed from on_change.
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::vector<StatusNotifierWatcher::Item> StatusNotifierWatcher::items() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->items;
}

std::vector<StatusNotifierWatcher::Item> StatusNotifierWatcher::registrations() const {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->registrations;
}

bool StatusNotifierWatcher::wait_until(const std::function<bool(const std::vector<Item>&)>& done,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->state_mutex);
  // `done` runs with state_mutex held and must use the list it is given; calling items() from it
  // would lock the mutex twice.
  return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->items); });
}

void StatusNotifierWatcher::register_host() {
  Impl* impl = impl_.get();
  // Run on the watcher's thread, so the change falls between bus calls and not in the middle of
  // one. Waiters are not woken, as they look only at items.
  run_on(impl->context, [impl] {
    {
      std::lock_guard lock(impl->state_mutex);
      impl->host = true;
    }
    impl->emit("StatusNotifierHostRegistered", nullptr);
  });
}

}  // namespace vyk::test
