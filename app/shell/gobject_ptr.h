#pragma once
// Owning pointers for GLib objects, so every reference the shell takes is given back on every
// path: GObjectPtr<WebKitWebContext> ctx{webkit_web_context_new()}.

#include <glib-object.h>

#include <memory>

namespace vyk::app::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `object` (for objects the caller does not own).
template <class T>
GObjectPtr<T> ref_object(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace vyk::app::shell
