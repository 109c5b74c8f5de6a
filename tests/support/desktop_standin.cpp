/*
 * Two fakes that record what a program asks of the desktop. The first writes a script, a desktop
 * entry and a list of default programs into a temporary folder and points this process's XDG
 * variables at them; the script appends to a log that the waiting method polls. The second exports
 * an object on the session bus and serves it from a thread of its own, which passes the calls to a
 * waiting test through a mutex and a condition variable.
 */
#include "tests/support/desktop_standin.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vyk::test {
namespace {

// The limit for both waits. When it runs out they return what has arrived instead of throwing, so
// the caller has to check the result.
constexpr auto kWait = std::chrono::seconds(10);

// A file that does not exist yet gives an empty list, which is the state of the log before the
// first start.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

DesktopStandIn::DesktopStandIn() : log_(dir_.path() / "opened.log") {
  const auto data = dir_.path() / "data";
  const auto config = dir_.path() / "config";
  const auto script = dir_.path() / "standin-handler.sh";
  // One line per argument, then a line "--" so a reader can count the starts.
  write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                         log_.string() + "'\necho -- >> '" + log_.string() + "'\n");
  ::chmod(script.c_str(), 0755);
  // One list feeds both the entry's MimeType and the defaults below, so the two cannot drift
  // apart.
  const std::string types =
      "text/plain;inode/directory;"
      "x-scheme-handler/https;";
  dir_.write("data/applications/vyk-standin.desktop",
             "[Desktop Entry]\nType=Application\nName=Vyk stand-in\nExec=" + script.string() +
                 " %U\nMimeType=" + types + "\nNoDisplay=true\n");
  std::string defaults = "[Default Applications]\n";
  std::stringstream split(types);
  for (std::string type; std::getline(split, type, ';');) {
    if (!type.empty()) defaults += type + "=vyk-standin.desktop\n";
  }
  dir_.write("config/mimeapps.list", defaults);
  // The system's type database, but none of its programs: a type the stand-in does not take
  // has no program at all, and nothing real is ever started.
  std::filesystem::create_directories(dir_.path() / "system");
  std::filesystem::create_directory_symlink("/usr/share/mime", dir_.path() / "system" / "mime");
  ::setenv("XDG_DATA_DIRS", (dir_.path() / "system").c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

std::vector<std::string> DesktopStandIn::opened() const {
  std::vector<std::string> out;
  for (auto& line : lines_of(log_)) {
    if (line != "--") out.push_back(std::move(line));
  }
  return out;
}

// Counts the "--" lines every 10 ms. The script writes that line after its arguments, so a counted
// start already has its arguments in the log. With a count of 2, a log of a, --, b, -- gives {a,
// b}.
std::vector<std::string> DesktopStandIn::wait_for_opened(std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    const auto lines = lines_of(log_);
    const auto starts = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "--"));
    // opened() reads the log again, so lines of a later start may be in the result too.
    if (starts >= count || std::chrono::steady_clock::now() > deadline) return opened();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// State shared by the test's thread and the loop thread. The context is private, so calls are
// served without the process's default main loop running.
struct FileManagerStandIn::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::vector<std::string>> calls;  // guarded by mutex

  // Runs on the loop thread. The call is recorded before the reply is sent, so a caller that has
  // its reply can count on the call being in the list.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (g_strcmp0(method, "ShowItems") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "only ShowItems is here");
      return;
    }
    // The iterator is allocated and must be freed, while the "&s" strings point into parameters
    // and are only borrowed, hence the copies in got.
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::vector<std::string> got;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) got.emplace_back(uri);
    g_variant_iter_free(uris);
    {
      std::lock_guard lock(self->mutex);
      self->calls.push_back(std::move(got));
    }
    self->changed.notify_all();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

// Registers the object before asking for the name, so a client that finds the name finds the
// object as well. The thread starts last; a call that comes earlier waits in the context until the
// loop runs.
FileManagerStandIn::FileManagerStandIn() : impl_(std::make_unique<Impl>()) {
  static const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
      "<arg type='s' name='StartupId' direction='in'/></method>"
      "</interface></node>";
  static const GDBusInterfaceVTable kVTable = {&Impl::on_call, nullptr, nullptr, {}};
  GError* error = nullptr;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) throw std::runtime_error("no session bus: run under dbus-run-session");
  // A connection of its own, not GIO's shared one, so the destructor can close it without cutting
  // off other users in the process.
  impl_->bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!impl_->bus) throw std::runtime_error(error->message);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // Calls are dispatched in the context that is the thread's default while registering.
  g_main_context_push_thread_default(impl_->context);
  impl_->registration = g_dbus_connection_register_object(
      impl_->bus, "/org/freedesktop/FileManager1", node->interfaces[0], &kVTable, impl_.get(),
      nullptr, &error);
  g_main_context_pop_thread_default(impl_->context);
  g_dbus_node_info_unref(node);
  if (!impl_->registration) throw std::runtime_error(error->message);
  GVariant* reply = g_dbus_connection_call_sync(
      impl_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) throw std::runtime_error(error->message);
  g_variant_unref(reply);
  // The thread holds a plain pointer, which stays valid because the Impl is on the heap and the
  // destructor joins the thread before freeing it.
  impl_->thread = std::thread([impl = impl_.get()] {
    g_main_context_push_thread_default(impl->context);
    g_main_loop_run(impl->loop);
    g_main_context_pop_thread_default(impl->context);
  });
}

// The loop is stopped and the thread joined first, so no on_call is running when the object is
// unregistered and the Impl freed. Destroying a thread that was not joined would end the process.
FileManagerStandIn::~FileManagerStandIn() {
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  g_dbus_connection_unregister_object(impl_->bus, impl_->registration);
  g_dbus_connection_close_sync(impl_->bus, nullptr, nullptr);
  g_object_unref(impl_->bus);
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

// Returns a copy made under the lock, in order of arrival. It may be shorter than count after a
// timeout, or longer when more calls came in.
std::vector<std::vector<std::string>> FileManagerStandIn::wait_for_calls(std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, kWait, [&] { return impl_->calls.size() >= count; });
  return impl_->calls;
}

}  // namespace vyk::test
