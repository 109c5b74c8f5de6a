#pragma once
// Owning handles for the GLib objects of the tray: every GObject, GVariant and GError we hold is
// released by its handle, so no early return can leak one.

#include <memory>

#include <gio/gio.h>

namespace vyk::app::tray {

struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct GVariantRelease {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantRelease>;

// For calls that fill a GError**: `GErrorOut err; call(..., err.out()); if (err) ...err->message`.
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* operator->() const { return error_; }
  ~GErrorOut() {
    if (error_ != nullptr) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace vyk::app::tray
