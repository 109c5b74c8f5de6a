#pragma once
// One window: a frameless GtkWindow holding one WebKitWebView of the shared web context, with a
// user content manager of its own, so that a message from its page is known to come from this
// window and no other. The page draws its own title bar; the window moves when the page asks
// (startDragging, by the press that is down now) and resizes from a thin band along its edges.
//
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/bridge_reply.h"
#include "app/shell/gobject_ptr.h"

namespace vyk::app::shell {

class WebContext;

// How a window is made: the bridge's WindowOptions (logical pixels).
struct WindowOptions {
  std::string url;  // relative to the application root: "index.html?dialog=dlg-options"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool decorations = false;
  bool visible = true;
  bool center = true;
  bool always_on_top = false;
};

// Reads the options a page passes to window.create; the error names the key.
std::optional<WindowOptions> read_window_options(const nlohmann::json& options, std::string& error);

struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // logical pixels
  int scale = 1;
};

class AppWindow {
 public:
  struct Callbacks {
    // A message posted by this window's page, with the reply to answer it with.
    std::function<void(AppWindow&, const std::string& message, std::shared_ptr<BridgeReply> reply)>
        message;
    // The window manager or the page asked to close; true keeps the window.
    std::function<bool(AppWindow&)> close_requested;
    std::function<void(AppWindow&)> destroyed;
    std::function<void(AppWindow&)> page_loaded;
  };

  // `bridge_script` is injected at document start, or none for a window the rules do not admit.
  AppWindow(WebContext& context, std::string label, const WindowOptions& options,
            const std::string* bridge_script, bool automation, Callbacks callbacks);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Runs `event` listeners of the page with `payload_json` (a JSON text).
  void deliver_event(const std::string& event, const std::string& payload_json);

  void show();
  void hide();
  void present();  // show, raise and focus
  void close();    // as the window's close button would
  void destroy();
  void set_size(int width, int height);  // inner, logical pixels
  void set_min_size(int width, int height);
  // Centres the window on its monitor; `width` and `height` when the caller has just asked for
  // that size (the window manager may not have applied it yet).
  void center(std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt);
  void start_dragging();
  void set_icon_png(const std::string& png);
  bool is_maximized() const;
  bool is_fullscreen() const;
  bool is_visible() const;
  int scale_factor() const;
  void inner_size(int& width, int& height) const;  // logical pixels
  std::optional<MonitorInfo> monitor() const;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  std::string label_;
  Callbacks callbacks_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitWebView> view_ref_;  // keeps the view alive until its handlers are gone
  GObjectPtr<WebKitUserContentManager> content_;
  GdkWindowState state_ = GdkWindowState(0);
  // The press that started the current drag, if any (button, root position, time).
  struct Press {
    guint button;
    double x_root, y_root;
    guint32 time;
  };
  std::optional<Press> last_press_;
  bool destroyed_ = false;
};

}  // namespace vyk::app::shell
