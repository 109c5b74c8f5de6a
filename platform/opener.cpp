#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>
#include <system_error>

namespace vyk::platform {
namespace {

// Owners of GLib values.
struct GErrorFree {
  // unique_ptr does not call its deleter for null, so these need no null checks of their own.
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;
using BusPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Serves as both the bus name and the interface name in the call below.
constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Long enough for a file manager that the bus first has to start.
constexpr int kRevealTimeoutMs = 10'000;

// g_filename_to_uri accepts only absolute paths. When the path cannot be resolved it is passed on
// as given, and the conversion reports the problem.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

// The file:// address of `path`; empty, with `error` set, when it has none.
std::string file_uri(const std::filesystem::path& path, std::string& error) {
  GError* raw = nullptr;
  const std::filesystem::path absolute = absolute_path(path);
  CharPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
  ErrorPtr failure(raw);
  if (!uri) {
    error = failure ? failure->message : "cannot name the file as an address";
    return {};
  }
  return uri.get();
}

// True when a file manager took the request.
bool show_items(const std::string& uri) {
  GError* raw = nullptr;
  BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr bus_error(raw);
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  raw = nullptr;
  // Building the "(ass)" value uses up `uris`, and the call takes over the floating value, so
  // neither is freed here. The empty string is the startup id argument.
  VariantPtr reply(
      g_dbus_connection_call_sync(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName,
                                  "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr, &raw));
  ErrorPtr call_error(raw);
  return reply != nullptr;
}

}  // namespace

Result<void, std::string> open_uri(const std::string& uri) {
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!ok) return std::string(error ? error->message : "the address could not be opened");
  return {};
}

Result<void, std::string> open_path(const std::filesystem::path& path) {
  std::string error;
  const std::string uri = file_uri(path, error);
  if (uri.empty()) return error;
  return open_uri(uri);
}

Result<void, std::string> reveal_path(const std::filesystem::path& path) {
  std::string error;
  const std::string uri = file_uri(path, error);
  if (uri.empty()) return error;
  // Why the reveal failed is dropped; the caller sees an error only when opening the folder fails
  // too.
  if (show_items(uri)) return {};
  const std::filesystem::path absolute = absolute_path(path);
  return open_path(absolute.has_parent_path() ? absolute.parent_path() : absolute);
}

}  // namespace vyk::platform
