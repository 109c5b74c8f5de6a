#include "app/shell/window_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

namespace vyk::app::shell {

WindowPicture::WindowPicture(GtkWindow* window, WebKitWebView* view,
                             std::chrono::milliseconds stand_in_for)
    : window_(window), view_(view), stand_in_for_(stand_in_for) {
  // After the view's own drawing, which a composited view needs to hand its page's frames back.
  g_signal_connect_after(view_, "draw", G_CALLBACK(&WindowPicture::on_view_drawn), this);
}

WindowPicture::~WindowPicture() {
  drop_stand_in(false);
  g_signal_handlers_disconnect_by_data(view_, this);
}

bool WindowPicture::show_when_exposed() {
#ifdef GDK_WINDOWING_X11
  // Set through GDK, which puts its own background back around each of its paints.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return false;
  if (picture_ != 0) return true;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  GdkVisual* visual = gdk_window_get_visual(gdk_window);
  const int scale = gdk_window_get_scale_factor(gdk_window);
  const int width = gdk_window_get_width(gdk_window) * scale;
  const int height = gdk_window_get_height(gdk_window) * scale;
  if (visual == nullptr || width <= 0 || height <= 0) return false;
  // The picture is the view's drawing, the view filling the window. GTK draws nothing of a widget
  // whose layout is still to come, and a window that asked for a new size is laid out only once
  // the window manager has answered, whatever is asked of it before: the view, which only that
  // answer resizes, is laid out by now. A view that does not fill the window as the screen has it
  // gives no picture; the window paints itself at its exposure instead.
  gtk_container_check_resize(GTK_CONTAINER(window_));
  GtkAllocation view_box;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &view_box);
  if (view_box.x != 0 || view_box.y != 0 || view_box.width * scale != width ||
      view_box.height * scale != height) {
    return false;
  }
  picture_ = XCreatePixmap(display, GDK_WINDOW_XID(gdk_window), static_cast<unsigned>(width),
                           static_cast<unsigned>(height),
                           static_cast<unsigned>(gdk_visual_get_depth(visual)));
  cairo_surface_t* surface =
      cairo_xlib_surface_create(display, picture_, GDK_VISUAL_XVISUAL(visual), width, height);
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(GTK_WIDGET(view_), cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (cairo_pattern_t* own = gdk_window_get_background_pattern(gdk_window)) {
    own_background_ = cairo_pattern_reference(own);
  }
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
  gdk_window_set_background_pattern(gdk_window, pattern);
  G_GNUC_END_IGNORE_DEPRECATIONS
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(surface);
  gdk_window_add_filter(gdk_window, &WindowPicture::on_x_event, this);
  return true;
#else
  return false;
#endif
}

void WindowPicture::forget_exposure() {
#ifdef GDK_WINDOWING_X11
  if (picture_ == 0) return;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_))) {
    gdk_window_remove_filter(gdk_window, &WindowPicture::on_x_event, this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gdk_window, own_background_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    XFreePixmap(GDK_WINDOW_XDISPLAY(gdk_window), picture_);
  }
  if (own_background_ != nullptr) cairo_pattern_destroy(own_background_);
  own_background_ = nullptr;
  picture_ = 0;
#endif
}

GdkFilterReturn WindowPicture::on_x_event(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
#ifdef GDK_WINDOWING_X11
  auto* self = static_cast<WindowPicture*>(self_ptr);
  const auto* event = static_cast<const XEvent*>(native);
  // The one pixel the cloak leaves may be exposed on its own; the window counts as exposed once
  // more of it is.
  if (event->type == Expose && event->xexpose.width * event->xexpose.height > 1) {
    self->forget_exposure();
  }
#else
  (void)native;
  (void)self_ptr;
#endif
  return GDK_FILTER_CONTINUE;
}

void WindowPicture::take_stand_in(bool unobscured) {
  drop_stand_in(true);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // The screen shows the page's last picture still: the view has not drawn since its page went
  // (that comes with the next frame). Only where no other window lies over it, though: what
  // another one showed there would stay behind when it moves.
  if (gdk_window == nullptr || !gdk_window_is_viewable(gdk_window) || !unobscured) return;
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(
      gdk_window, 0, 0, gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window));
  if (picture == nullptr) return;
  stand_in_ = gdk_cairo_surface_create_from_pixbuf(picture, gdk_window_get_scale_factor(gdk_window),
                                                   gdk_window);
  g_object_unref(picture);
  stand_in_timer_ = g_timeout_add(static_cast<guint>(stand_in_for_.count()),
                                  &WindowPicture::on_stand_in_timeout, this);
}

void WindowPicture::drop_stand_in(bool redraw) {
  if (stand_in_timer_ != 0) g_source_remove(stand_in_timer_);
  stand_in_timer_ = 0;
  if (stand_in_ == nullptr) return;
  cairo_surface_destroy(stand_in_);
  stand_in_ = nullptr;
  if (redraw) gtk_widget_queue_draw(GTK_WIDGET(view_));
}

gboolean WindowPicture::on_view_drawn(GtkWidget* view, cairo_t* cr, gpointer self_ptr) {
  auto* self = static_cast<WindowPicture*>(self_ptr);
  if (self->stand_in_ == nullptr) return FALSE;
  // Painted over what the view drew; the view lies at the window's origin.
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(self->window_), view, 0, 0, &x, &y);
  cairo_set_source_surface(cr, self->stand_in_, x, y);
  cairo_paint(cr);
  return FALSE;
}

gboolean WindowPicture::on_stand_in_timeout(gpointer self_ptr) {
  auto* self = static_cast<WindowPicture*>(self_ptr);
  self->stand_in_timer_ = 0;
  self->drop_stand_in(true);
  return G_SOURCE_REMOVE;
}

}  // namespace vyk::app::shell
