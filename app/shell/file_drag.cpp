/*
 * Runs one drag out of a window, from the held pointer button to GTK's report of the end.
 * start_file_drag turns the paths into URIs, connects three handlers that share one heap record,
 * and then begins the drag; the handlers set the icon, hand over the URIs and notice the end.
 * Whether the drag ends or fails to begin, finish() disconnects the handlers, frees the record and
 * calls the callback.
 */
#include "app/shell/file_drag.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "app/shell/gobject_ptr.h"
#include "app/shell/shell_texts.h"

namespace vyk::app::shell {

namespace {

// Where the pointer holds the drag image.
constexpr int kImageHotSpot = 12;

// One drag in progress; it lives from the start until GTK reports the drag's end.
struct FileDrag {
  // Keeps the window object alive until finish() has disconnected the handlers from it.
  GObjectPtr<GtkWindow> source;
  std::vector<std::string> uris;
  DragDone done;
  // Null until gtk_drag_begin_with_coordinates returns; afterwards only compared by address, to
  // tell this drag from another on the same window.
  GdkDragContext* context = nullptr;
};

GObjectPtr<GdkPixbuf> drag_image() {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  const std::string_view png = drag_image_png();
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) != FALSE;
  // Closed even after a failed write, because a loader must be closed before its last reference
  // goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
  if (!written || !closed) return nullptr;
  // The loader owns the pixbuf, so the caller needs a reference of its own before the loader goes.
  return ref_object(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// The pointer button held down now (1 to 3), or 0 when none is.
guint held_button(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
  if (pointer == nullptr || root == nullptr) return 0;
  GdkModifierType mask = GdkModifierType(0);
  gdk_device_get_state(pointer, root, nullptr, &mask);
  if (mask & GDK_BUTTON1_MASK) return 1;
  if (mask & GDK_BUTTON2_MASK) return 2;
  if (mask & GDK_BUTTON3_MASK) return 3;
  return 0;
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  if (auto image = drag_image()) {
    gtk_drag_set_icon_pixbuf(context, image.get(), kImageHotSpot, kImageHotSpot);
  }
}

void on_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint,
                 gpointer self) {
  auto* drag = static_cast<FileDrag*>(self);
  if (context != drag->context) return;
  std::vector<gchar*> uris;
  for (auto& uri : drag->uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void finish(FileDrag* drag, Result<void, std::string> outcome) {
  g_signal_handlers_disconnect_by_data(drag->source.get(), drag);
  // Taken out before the delete, since the callback lives in the record.
  DragDone done = std::move(drag->done);
  delete drag;
  done(std::move(outcome));
}

// Emitted after a drop and after a cancel (drag-failed comes first then): either way the drag is
// over, and neither is a failure of the command.
void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer self) {
  auto* drag = static_cast<FileDrag*>(self);
  if (context == drag->context) finish(drag, {});
}

}  // namespace

void start_file_drag(GtkWindow* window, const std::vector<std::filesystem::path>& files,
                     DragDone done) {
  const guint button = held_button(window);
  if (button == 0) {
    done({});
    return;
  }
  auto drag = std::make_unique<FileDrag>();
  drag->source = ref_object(window);
  drag->done = std::move(done);
  for (const auto& file : files) {
    GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    if (uri) drag->uris.emplace_back(uri.get());
  }

  FileDrag* raw = drag.release();
  // Connected before the drag begins, because GTK emits drag-begin inside that call, while
  // `context` is still null; on_drag_begin therefore does not compare it.
  g_signal_connect(window, "drag-begin", G_CALLBACK(&on_drag_begin), raw);
  g_signal_connect(window, "drag-data-get", G_CALLBACK(&on_data_get), raw);
  g_signal_connect(window, "drag-end", G_CALLBACK(&on_drag_end), raw);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  raw->context = gtk_drag_begin_with_coordinates(GTK_WIDGET(window), targets, GDK_ACTION_COPY,
                                                 static_cast<gint>(button), nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (raw->context == nullptr) finish(raw, std::string(texts::kDragNotStarted));
}

}  // namespace vyk::app::shell
