#pragma once
// What a window shows of its page while the page itself cannot draw there.
//
// At its exposure: lifting a window's cloak does not put the page on the screen by itself. A
// window manager that shapes its frame after the window (openbox does) lifts the frame's shape a
// moment later: a paint made before then is cut away by the frame and lost, and from the exposure
// until this process has painted again (20-40 ms on a busy machine) the screen goes on showing
// what lay there before, or the page's next small update alone over it. The X server fills an
// exposed area with the window's background by itself, at the moment of the exposure: so the
// window's picture as it is then becomes its background, and GDK's own background comes back once
// the window has been exposed (a later exposure would otherwise show this old picture).
//
// After its page's process ended: the window goes on showing the page's last picture, taken from
// the screen at that moment, until the page loaded anew has drawn (or a time passed): the view
// alone would show a flat frame of the look's colour meanwhile.
//
// Main thread only (the window's).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

namespace vyk::app::shell {

class WindowPicture {
 public:
  // `window` holds `view`, which fills it; both outlive this object.
  WindowPicture(GtkWindow* window, WebKitWebView* view, std::chrono::milliseconds stand_in_for);
  ~WindowPicture();
  WindowPicture(const WindowPicture&) = delete;
  WindowPicture& operator=(const WindowPicture&) = delete;

  // Makes the window's picture its background on the X server until it has been exposed, where
  // it can (an X11 window that has a size, its view laid out to fill it). Whether the window has
  // such a background now.
  bool show_when_exposed();
  // GDK's own background again; before the window goes.
  void forget_exposure();

  // Keeps what the window shows now as its picture until drop_stand_in, where the screen shows
  // the page's picture (the window is viewable and `unobscured`).
  void take_stand_in(bool unobscured);
  // The view shows itself again (drawn anew when `redraw`).
  void drop_stand_in(bool redraw);

 private:
  static GdkFilterReturn on_x_event(GdkXEvent* event, GdkEvent*, gpointer self);
  static gboolean on_view_drawn(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_stand_in_timeout(gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_;
  std::chrono::milliseconds stand_in_for_;
  // The window's picture, its background on the X server until the window is exposed (an X
  // pixmap; 0: none), and GDK's own background, which comes back then.
  unsigned long picture_ = 0;
  cairo_pattern_t* own_background_ = nullptr;
  // The page's last picture while its page is loaded anew, and when it goes anyway.
  cairo_surface_t* stand_in_ = nullptr;
  guint stand_in_timer_ = 0;
};

}  // namespace vyk::app::shell
