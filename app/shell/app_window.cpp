#include "app/shell/app_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#ifdef GDK_WINDOWING_X11
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#endif

#include <vector>

#include "app/shell/shell_texts.h"
#include "app/shell/web_context.h"
#include "engine/core/log.h"

namespace vyk::app::shell {

namespace {

// Width of the band along a frameless window's edges that resizes it, in logical pixels.
constexpr int kResizeBand = 6;

ScreenArea work_area_of(const std::optional<MonitorInfo>& monitor) {
  return monitor ? monitor->work : ScreenArea{};
}

std::optional<int> read_int(const nlohmann::json& options, const char* key, bool required,
                            std::string& error) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) {
    if (required) error = std::string("window options: missing ") + key;
    return std::nullopt;
  }
  if (!it->is_number()) {
    error = std::string("window options: ") + key + " must be a number";
    return std::nullopt;
  }
  const double v = it->get<double>();
  if (!(v >= 0 && v <= 100000)) {
    error = std::string("window options: ") + key + " is out of range";
    return std::nullopt;
  }
  return static_cast<int>(v + 0.5);
}

bool read_bool(const nlohmann::json& options, const char* key, bool fallback, std::string& error) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) {
    error = std::string("window options: ") + key + " must be true or false";
    return fallback;
  }
  return it->get<bool>();
}

// Whether `button` of the pointer is held now, as the display sees it. A press handled late (the
// main loop is behind on a busy machine, or the page's request to move came after the release)
// may be over already; a move or resize begun for it would make the window follow the pointer
// until the next click.
bool button_held(GtkWindow* window, guint button) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk_window == nullptr || pointer == nullptr) return false;
  GdkModifierType state = GdkModifierType(0);
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
  switch (button) {
    case 1:
      return (state & GDK_BUTTON1_MASK) != 0;
    case 2:
      return (state & GDK_BUTTON2_MASK) != 0;
    case 3:
      return (state & GDK_BUTTON3_MASK) != 0;
    case 4:
      return (state & GDK_BUTTON4_MASK) != 0;
    case 5:
      return (state & GDK_BUTTON5_MASK) != 0;
    default:
      return false;
  }
}

}  // namespace

std::optional<WindowOptions> read_window_options(const nlohmann::json& options,
                                                 std::string& error) {
  error.clear();
  if (!options.is_object()) {
    error = "window options must be an object";
    return std::nullopt;
  }
  WindowOptions o;
  auto url = options.find("url");
  if (url == options.end() || !url->is_string()) {
    error = "window options: url must be a text";
    return std::nullopt;
  }
  o.url = url->get<std::string>();
  if (auto t = options.find("title"); t != options.end() && !t->is_null()) {
    if (!t->is_string()) {
      error = "window options: title must be a text";
      return std::nullopt;
    }
    o.title = t->get<std::string>();
  }
  const auto width = read_int(options, "width", true, error);
  if (!error.empty()) return std::nullopt;
  const auto height = read_int(options, "height", true, error);
  if (!error.empty()) return std::nullopt;
  o.width = *width;
  o.height = *height;
  o.min_width = read_int(options, "minWidth", false, error);
  if (!error.empty()) return std::nullopt;
  o.min_height = read_int(options, "minHeight", false, error);
  if (!error.empty()) return std::nullopt;
  o.resizable = read_bool(options, "resizable", true, error);
  o.decorations = read_bool(options, "decorations", false, error);
  o.visible = read_bool(options, "visible", true, error);
  o.center = read_bool(options, "center", true, error);
  o.always_on_top = read_bool(options, "alwaysOnTop", false, error);
  o.apart = read_bool(options, "apart", false, error);
  if (!error.empty()) return std::nullopt;
  return o;
}

AppWindow::AppWindow(WebContext& context, std::string label, const WindowOptions& options,
                     const std::string* bridge_script, WebKitWebView* related,
                     const GdkRGBA& background, bool automation, Callbacks callbacks)
    : label_(std::move(label)), callbacks_(std::move(callbacks)), apart_(options.apart) {
  content_.reset(webkit_user_content_manager_new());
  bridged_ = bridge_script != nullptr;
  if (bridge_script != nullptr) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "vyk",
                                                                           nullptr);
    g_signal_connect(content_.get(), "script-message-with-reply-received::vyk",
                     G_CALLBACK(&AppWindow::on_message), this);
    set_bridge_script(*bridge_script);
  }

  // A related view runs its page in the process of the view it names: one process then serves
  // every window, and a window's page starts without waiting for a process of its own.
  // It takes the related view's web context and automation with it.
  if (related != nullptr) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                         "user-content-manager", content_.get(), "settings",
                                         context.settings(), nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                         "user-content-manager", content_.get(), "settings",
                                         context.settings(), "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
  }
  view_ref_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view_)));
  context.guard_view(view_);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&AppWindow::on_button_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&AppWindow::on_load_changed), this);
  // Only a view drawn without compositing skips its drawing while the window is cloaked. Such a
  // view takes each picture of its page as it arrives and lets the page go on at once; its first
  // drawing, though, asks a page that has sent no picture yet for one and waits on this loop, up
  // to half a second, for the answer: with a page loading in a busy page process, every window
  // and event waited with it. Composited, the view's drawing is what hands a frame back to its
  // page, which draws no next frame until then: that view draws (and its drawing never waits).
  if (webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view_)) ==
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
    g_signal_connect(view_, "draw", G_CALLBACK(&AppWindow::on_view_draw), this);
  }
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&AppWindow::on_web_process_terminated), this);
  // The view asks to go: a driver closes its browsing context (the pages close their windows
  // through the bridge instead). The window goes, the main window too, which its close button
  // would only hide into a tray: the driver waits for the context to be gone.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](AppWindow* self) {
                             if (!self->destroyed_) gtk_widget_destroy(GTK_WIDGET(self->window_));
                           }),
                           this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window_style_.reset(gtk_css_provider_new());
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(window_style_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  set_background(background);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  picture_ = std::make_unique<WindowPicture>(window_, view_, kRevealAfter);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&AppWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&AppWindow::on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&AppWindow::on_window_state), this);
  gtk_widget_add_events(GTK_WIDGET(window_), GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(&AppWindow::on_visibility), this);
  gtk_widget_show(GTK_WIDGET(view_));
  apply(options);
  if (options.center) center(options.width, options.height);

  load(options.url);
  if (options.visible) show();
}

AppWindow::~AppWindow() {
  destroy();
  picture_.reset();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
}

void AppWindow::destroy() {
  stop_reveal_timer();
  if (destroyed_) return;
  destroyed_ = true;
  *gone_ = true;
  picture_->forget_exposure();
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void AppWindow::stop_reveal_timer() {
  if (reveal_timer_ != 0) g_source_remove(reveal_timer_);
  reveal_timer_ = 0;
}

void AppWindow::apply(const WindowOptions& options) {
  gtk_window_set_title(window_, options.title.c_str());
  decorated_ = options.decorations;
  gtk_window_set_decorated(window_, options.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window_, options.resizable ? TRUE : FALSE);
  gtk_window_set_keep_above(window_, options.always_on_top ? TRUE : FALSE);
  int width = options.width, height = options.height;
  fit_within(work_area_of(monitor()), width, height);
  gtk_window_set_default_size(window_, width, height);
  if (options.min_width || options.min_height) {
    set_min_size(options.min_width.value_or(1), options.min_height.value_or(1));
  }
  set_size(options.width, options.height);
}

void AppWindow::load(const std::string& relative_url) {
  page_ = relative_url;
  loaded_ = false;
  ended_ = false;
  page_drawn_ = false;
  committed_ = false;
  kept_.start();
  webkit_web_view_load_uri(view_, WebContext::page_uri(page_).c_str());
}

void AppWindow::set_bridge_script(const std::string& bridge_script) {
  webkit_user_content_manager_remove_all_scripts(content_.get());
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
}

void AppWindow::adopt(std::string label, const WindowOptions& options,
                      const std::string& bridge_script) {
  label_ = std::move(label);
  apply(options);
  page_ = options.url;
  // The page starts in its role now; it listened to nothing as the spare.
  kept_.start();
  // The running page learns its label below; a page loaded again (its process ended) starts
  // from the script alone, which must then name this window, not the spare it was.
  set_bridge_script(bridge_script);
  const std::string script = "window.__vykAdopt && window.__vykAdopt(" +
                             nlohmann::json(label_).dump() + "," +
                             nlohmann::json(WebContext::page_uri(page_)).dump() + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  if (options.visible) show();
}

void AppWindow::reload() {
  load(page_);
}

void AppWindow::page_ready() {
  page_drawn_ = true;
  picture_->drop_stand_in(!destroyed_);
  kept_.stop();
  uncloak();
}

void AppWindow::set_background(const GdkRGBA& colour) {
  if (destroyed_) return;
  webkit_web_view_set_background_color(view_, &colour);
  GCharPtr text(gdk_rgba_to_string(&colour));
  const std::string css = std::string("window { background-color: ") + text.get() + "; }";
  gtk_css_provider_load_from_data(window_style_.get(), css.c_str(), -1, nullptr);
}

int AppWindow::note_ending() {
  const auto now = std::chrono::steady_clock::now();
  endings_.push_back(now);
  while (!endings_.empty() && now - endings_.front() > std::chrono::minutes(1)) {
    endings_.pop_front();
  }
  return static_cast<int>(endings_.size());
}

void AppWindow::cloak() {
#ifdef GDK_WINDOWING_X11
  if (destroyed_) return;
  // Only X11 draws a shaped window without its cut-away parts; a decorated window's frame would
  // show all the same.
  if (cloaked_ || decorated_ || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
    return;
  }
  // The shape goes on the X window itself before the window is mapped. GTK hands a widget's shape
  // to the X server only once the window is viewable, after the window manager has mapped it: a
  // window made visible at once (a Properties window) was on the screen whole for a moment,
  // showing what lay beneath it. GTK's own shape stays set as well, so its later update sets the
  // same pixel.
  gtk_widget_realize(GTK_WIDGET(window_));
  // One pixel, not none: GTK paints nothing into a window without a visible part, and the page's
  // frames are then never taken, so it would never draw.
  cairo_rectangle_int_t pixel{0, 0, 1, 1};
  cairo_region_t* region = cairo_region_create_rectangle(&pixel);
  gtk_widget_shape_combine_region(GTK_WIDGET(window_), region);
  gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), region);
  cairo_region_destroy(region);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  XRectangle one{0, 0, 1, 1};
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window),
                          ShapeBounding, 0, 0, &one, 1, ShapeSet, Unsorted);
  cloaked_ = true;
#endif
}

void AppWindow::uncloak() {
  stop_reveal_timer();
  if (!cloaked_ || destroyed_) return;
  cloaked_ = false;
  const bool pictured = picture_->show_when_exposed();
  gtk_widget_shape_combine_region(GTK_WIDGET(window_), nullptr);
  gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nullptr);
#ifdef GDK_WINDOWING_X11
  // Lifted on the X window too: GTK lifts only a shape it set itself.
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_))) {
    XShapeCombineMask(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), ShapeBounding, 0,
                      0, None, ShapeSet);
  }
#endif
  // The window's pixels were cut away with the shape, and where no window manager's frame still
  // cuts them, the X server shows the picture until the window paints again: it paints now, not
  // at the next turn of the frame clock.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
#ifdef GDK_WINDOWING_X11
  if (gdk_window != nullptr && pictured) {
    // The window's background is its picture, drawn a moment ago: the X server fills the window
    // with it at once, with no second drawing of the whole window here (some 20 ms for the main
    // window, between the page's last frame and the user's first sight of it). GTK paints it for
    // itself at the exposure that comes with the window manager's frame or at its next frame.
    XClearArea(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), 0, 0, 0, 0, False);
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
    return;
  }
#endif
  if (gdk_window != nullptr) {
    gdk_window_invalidate_rect(gdk_window, nullptr, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gdk_window, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
  }
}

gboolean AppWindow::on_view_draw(GtkWidget*, cairo_t*, gpointer self) {
  // The cloaked window shows nothing of it; the view draws the page's latest picture once the
  // cloak is lifted.
  return static_cast<AppWindow*>(self)->cloaked_ ? TRUE : FALSE;
}

bool AppWindow::seen() const {
  return is_visible() && (state_ & GDK_WINDOW_STATE_ICONIFIED) == 0 && !covered_;
}

void AppWindow::deliver_later(const std::string& event, const std::string& payload_json) {
  if (destroyed_) return;
  if (seen()) {
    deliver_event(event, payload_json);
    return;
  }
  later_.emplace(event, payload_json);
}

void AppWindow::deliver_kept() {
  if (!later_ || !seen()) return;
  auto [event, payload] = std::move(*later_);
  deliver_event(event, payload);
}

void AppWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  later_.reset();
  // Delivering is calling the bridge's function: a window without one (outside the access rules),
  // or whose page is gone, has nobody to hear.
  if (destroyed_ || !bridged_ || ended_) return;
  if (event == kCoveredEvent) {
    // Until the page's document is there, the call would run in the one before it, which has no
    // bridge; the page hears it as it loads (on_load_changed).
    if (committed_) run_listeners(event, payload_json);
    return;
  }
  if (kept_.keep(event, payload_json)) return;
  run_listeners(event, payload_json);
}

void AppWindow::page_listens(const std::string& event) {
  for (const auto& payload : kept_.listens(event)) run_listeners(event, payload);
}

void AppWindow::run_listeners(const std::string& event, const std::string& payload_json) {
  if (destroyed_) return;
  // One call of a global function with one JSON argument: the engine reads such a script as JSON
  // instead of compiling it, which for a progress event twice a second in every window is most of
  // what delivering it costs.
  const std::string script =
      "window.__vykDeliver([" + nlohmann::json(event).dump() + "," + payload_json + "]);";
  // A call that fails says which window and event it was for (the page's own errors are caught
  // in the bridge, which names them itself). One that failed because its window closed meanwhile
  // is no fault: nobody was left to hear it.
  struct Sent {
    std::string label;
    std::string event;
    std::shared_ptr<bool> gone;
  };
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error == nullptr) return;
        if (*sent->gone) {
          log::get(log::kShell)
              ->debug("{}", texts::delivery_dropped(sent->event, sent->label, error->message));
        } else {
          log::get(log::kShell)
              ->warn("{}", texts::delivery_failed(sent->event, sent->label, error->message));
        }
        g_error_free(error);
      },
      new Sent{label_, event, gone_});
}

void AppWindow::show() {
  if (destroyed_) return;
  if (!page_drawn_ && !is_visible()) {
    cloak();
    if (cloaked_ && reveal_timer_ == 0) {
      reveal_timer_ = g_timeout_add(static_cast<guint>(kRevealAfter.count()),
                                    &AppWindow::on_reveal_timeout, this);
    }
  }
  gtk_widget_show(GTK_WIDGET(window_));
  shown_once_ = true;
  deliver_kept();
}
void AppWindow::show_once_loaded() {
  show_when_loaded_ = !loaded_;
  if (loaded_) show();
}
void AppWindow::hide() {
  show_when_loaded_ = false;
  gtk_widget_hide(GTK_WIDGET(window_));
}
void AppWindow::present() {
  show();
  gtk_window_present(window_);
}
void AppWindow::close() {
  if (destroyed_) return;
  // GTK asks nothing of a window that was never shown (a dialog window still measuring itself):
  // such a window is asked here, and goes at once unless it is kept.
  if (!gtk_widget_get_realized(GTK_WIDGET(window_))) {
    if (!callbacks_.close_requested || !callbacks_.close_requested(*this)) {
      gtk_widget_destroy(GTK_WIDGET(window_));
    }
    return;
  }
  // GTK delivers the close from an idle callback that holds the bare window and is not taken back
  // when the window goes: asked twice before the first one ran (a page that closes itself from
  // two handlers of one key press), the second ran on the window already freed. One request
  // stands at a time; its delete event lets the next one through (the main window may hide).
  if (close_asked_) return;
  close_asked_ = true;
  gtk_window_close(window_);
}

void fit_within(const ScreenArea& work, int& width, int& height) {
  if (work.width > 0) width = std::min(width, work.width);
  if (work.height > 0) height = std::min(height, work.height);
}

void AppWindow::set_size(int width, int height) {
  fit_within(work_area_of(monitor()), width, height);
  width = std::max(1, width);
  height = std::max(1, height);
  gtk_window_resize(window_, width, height);
  if (!is_visible()) {
    // A window that is not shown gets no size from GTK, and its page would lay out at WebKit's
    // fallback size; pages that measure themselves before they show (dialog windows) must see
    // the size they asked for.
    GtkAllocation allocation{0, 0, width, height};
    gtk_widget_size_allocate(GTK_WIDGET(view_), &allocation);
  }
}

void AppWindow::set_min_size(int width, int height) {
  fit_within(work_area_of(monitor()), width, height);
  GdkGeometry hints{};
  hints.min_width = std::max(1, width);
  hints.min_height = std::max(1, height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void AppWindow::center(std::optional<int> asked_width, std::optional<int> asked_height) {
  const auto m = monitor();
  if (!m) return;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  width = asked_width.value_or(width);
  height = asked_height.value_or(height);
  fit_within(m->work, width, height);
  gtk_window_move(window_, m->work.x + std::max(0, (m->work.width - width) / 2),
                  m->work.y + std::max(0, (m->work.height - height) / 2));
}

void AppWindow::start_dragging() {
  if (!button_held(window_, last_press_ ? last_press_->button : GDK_BUTTON_PRIMARY)) return;
  if (last_press_) {
    gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button),
                               static_cast<gint>(last_press_->x_root),
                               static_cast<gint>(last_press_->y_root), last_press_->time);
    return;
  }
  // No press seen (the page asked on its own): move by the primary button where the pointer is.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  gint x = 0, y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void AppWindow::set_icon_png(const std::string& png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
  if (!written || !closed) return;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
    gtk_window_set_icon(window_, pixbuf);
  }
}

bool AppWindow::is_maximized() const {
  return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}
bool AppWindow::is_fullscreen() const {
  return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}
bool AppWindow::is_visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}
int AppWindow::scale_factor() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

void AppWindow::inner_size(int& width, int& height) const {
  gtk_window_get_size(window_, &width, &height);
}

std::optional<MonitorInfo> AppWindow::monitor() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  MonitorInfo info;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  info.x = area.x;
  info.y = area.y;
  info.width = area.width;
  info.height = area.height;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  info.work = work.width > 0 && work.height > 0
                  ? ScreenArea{work.x, work.y, work.width, work.height}
                  : ScreenArea{area.x, area.y, area.width, area.height};
  info.scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  info.name = model != nullptr ? model : "";
  return info;
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<AppWindow*>(self_ptr);
  self->close_asked_ = false;
  return self->callbacks_.close_requested && self->callbacks_.close_requested(*self) ? TRUE : FALSE;
}

void AppWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<AppWindow*>(self_ptr);
  self->destroyed_ = true;
  *self->gone_ = true;
  self->stop_reveal_timer();
  self->picture_->forget_exposure();
  if (self->callbacks_.destroyed) self->callbacks_.destroyed(*self);
}

gboolean AppWindow::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<AppWindow*>(self_ptr);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  self->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
  if (event->button != GDK_BUTTON_PRIMARY || !gtk_window_get_resizable(self->window_) ||
      self->is_maximized() || self->is_fullscreen() || gtk_window_get_decorated(self->window_)) {
    return FALSE;
  }
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  const bool left = event->x < kResizeBand, right = event->x >= width - kResizeBand;
  const bool top = event->y < kResizeBand, bottom = event->y >= height - kResizeBand;
  GdkWindowEdge edge;
  if (top && left)
    edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right)
    edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left)
    edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right)
    edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top)
    edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom)
    edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left)
    edge = GDK_WINDOW_EDGE_WEST;
  else if (right)
    edge = GDK_WINDOW_EDGE_EAST;
  else
    return FALSE;
  if (!button_held(self->window_, event->button)) return TRUE;
  gtk_window_begin_resize_drag(self->window_, edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

gboolean AppWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
  auto* self = static_cast<AppWindow*>(self_ptr);
  self->state_ = event->new_window_state;
  self->deliver_kept();
  return FALSE;
}

gboolean AppWindow::on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self_ptr) {
  auto* self = static_cast<AppWindow*>(self_ptr);
  self->unobscured_ = event->state == GDK_VISIBILITY_UNOBSCURED;
  const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  if (covered != self->covered_) {
    self->covered_ = covered;
    self->deliver_kept();
    self->deliver_event(std::string(kCoveredEvent), covered ? "true" : "false");
  }
  return FALSE;
}

gboolean AppWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<AppWindow*>(self_ptr);
  std::string message;
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    if (text) message = text.get();
  }
  auto answer = std::make_shared<BridgeReply>(reply, jsc_value_get_context(value));
  if (self->callbacks_.message) self->callbacks_.message(*self, message, std::move(answer));
  return TRUE;
}

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<AppWindow*>(self_ptr);
  if (event == WEBKIT_LOAD_STARTED) self->loaded_ = false;
  if (event == WEBKIT_LOAD_COMMITTED) self->committed_ = true;
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->loaded_ = true;
  if (self->show_when_loaded_) {
    self->show_when_loaded_ = false;
    self->show();
  }
  // A page starts out seen; a new one in a covered window learns otherwise.
  if (self->covered_) self->deliver_event(std::string(kCoveredEvent), "true");
  if (self->callbacks_.page_loaded) self->callbacks_.page_loaded(*self);
}

void AppWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self_ptr) {
  auto* self = static_cast<AppWindow*>(self_ptr);
  self->picture_->drop_stand_in(!self->destroyed_);
  if (!self->destroyed_ && self->is_visible()) self->picture_->take_stand_in(self->unobscured_);
  self->ended_ = true;
  self->page_drawn_ = false;
  if (self->callbacks_.page_ended) self->callbacks_.page_ended(*self, reason);
}

gboolean AppWindow::on_reveal_timeout(gpointer self_ptr) {
  auto* self = static_cast<AppWindow*>(self_ptr);
  self->reveal_timer_ = 0;
  self->uncloak();
  return G_SOURCE_REMOVE;
}

}  // namespace vyk::app::shell
