#pragma once
// One window: a frameless GtkWindow holding one WebKitWebView of the shared web context, with a
// user content manager of its own, so that a message from its page is known to come from this
// window and no other. The page draws its own title bar; the window moves when the page asks
// (startDragging, by the press that is down now) and resizes from a thin band along its edges.
//
// A window shows nothing but its drawn page. Until its page has said that it drew itself
// (`page_ready`), a window that is shown is mapped cloaked: on X11 its shape is cut down to one
// pixel, so the page runs and paints as in a visible window while the screen shows what lies
// beneath (a view drawn without compositing skips its own drawing meanwhile, which would only wait
// on the page); the page's word lifts the cloak, and the first thing the user sees is the page (its
// picture is the window's background until the window is exposed, since a window manager may
// uncover it only after this process painted). A page that never says so is shown as it is after
// kRevealAfter. Behind the page, the web view and the window are painted in the look's background
// colour, so a frame that comes late (a resize, a page loaded again) is never white.
//
// A window keeps the events its page does not listen to yet while the page starts (kept_events.h),
// and shows its page's picture where the page cannot draw itself: at the window's exposure, and
// after the page's process ended until the page loaded anew has drawn (window_picture.h).
//
// A window that other windows cover whole tells its page so ("vyk://covered", docs/bridge.md), and
// the page draws nothing new until it can be seen again: on X11 without a compositor the server
// reports what of a window can be seen; where it reports nothing (a compositor, Wayland) a window
// counts as seen while it is shown.
//
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/shell/bridge_reply.h"
#include "app/shell/gobject_ptr.h"
#include "app/shell/kept_events.h"
#include "app/shell/window_picture.h"

namespace vyk::app::shell {

class WebContext;

// The event that tells a page whether other windows cover its window whole (true or false); only
// the window itself sends it, to its own page.
inline constexpr std::string_view kCoveredEvent = "vyk://covered";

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
  // The page runs in a page process apart from the main window's, shared by the windows asked
  // for so: a window that opens by itself while the main window is busy, whose loading would
  // otherwise hold up the main window's frames.
  bool apart = false;
};

// Reads the options a page passes to window.create; the error names the key.
std::optional<WindowOptions> read_window_options(const nlohmann::json& options, std::string& error);

struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;  // logical pixels
};

struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // logical pixels
  int scale = 1;
  // What of the monitor windows may cover: the monitor less the panels and docks that keep their
  // room (the whole monitor where none does).
  ScreenArea work;
};

// A size no larger than the work area, so a window never reaches under a panel or off the screen
// whatever a page or a theme asks for; an area of no size (not known) leaves it as asked.
void fit_within(const ScreenArea& work, int& width, int& height);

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
    // The process that ran the page ended (it crashed, was killed, or went over its memory
    // limit); the view shows nothing live until the page is loaded again.
    std::function<void(AppWindow&, WebKitWebProcessTerminationReason)> page_ended;
  };

  // How long a shown window waits for its page to say it drew itself before it shows anyway. Only
  // a page that never says it waits this long, so it is set well past what a sound page needs on
  // a very busy machine: a Properties window's page took 7 to 11 s at a load of 25 on 8 cores,
  // and one shown before its page drew is an empty window.
  static constexpr std::chrono::milliseconds kRevealAfter{30000};

  // `bridge_script` is injected at document start, or none for a window the rules do not admit.
  // `related`: a view whose page process this one's page shares (none: a process of its own).
  AppWindow(WebContext& context, std::string label, const WindowOptions& options,
            const std::string* bridge_script, WebKitWebView* related, const GdkRGBA& background,
            bool automation, Callbacks callbacks);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  const std::string& label() const { return label_; }
  bool apart() const { return apart_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // A page loaded ahead of need becomes the window `label` made with `options`: the window takes
  // their size, title and kind, and the page learns its label and address (bridge.js, standby).
  // `bridge_script` (the bridge for `label`) is what the page gets when it loads again.
  void adopt(std::string label, const WindowOptions& options, const std::string& bridge_script);
  // Whether the page has loaded and its process runs: it can be adopted.
  bool standing_by() const { return loaded_ && !ended_ && !destroyed_; }
  // Loads the window's page again (after its process ended).
  void reload();
  // The page drew itself: a cloaked window shows.
  void page_ready();
  bool page_drawn() const { return page_drawn_; }
  // Whether the page's process ended and the page was not loaded again since.
  bool page_ended() const { return ended_; }
  void set_background(const GdkRGBA& colour);
  // Notes that the page's process ended now; the number of endings within the last minute.
  int note_ending();
  void forget_endings() { endings_.clear(); }
  // Runs `event` listeners of the page with `payload_json` (a JSON text), or, while the page
  // starts and does not listen to `event` yet, keeps it for the page. An event kept by
  // deliver_later is dropped: this one came after it.
  void deliver_event(const std::string& event, const std::string& payload_json);
  // The page listens to `event` from now on: what was kept of it is delivered, in order.
  void page_listens(const std::string& event);
  // Delivers an event as deliver_event does while the window is seen; otherwise keeps it, in place
  // of one kept before, and delivers it once the window is seen again (before the page hears that
  // it is). A page that nobody sees draws nothing new, so an update of what it shows need not wake
  // it each time; it draws the latest one when it is seen.
  void deliver_later(const std::string& event, const std::string& payload_json);
  // Whether the user may see the window: shown, not minimized and not covered whole.
  bool seen() const;
  // Whether other windows cover this one whole, as the display last said.
  bool covered() const { return covered_; }

  void show();
  // Whether show() was ever called: the window has been on the screen.
  bool shown_once() const { return shown_once_; }
  // Shows the window once its page has loaded (at once when it has). WebKit draws a newly mapped
  // view only after asking its page for a picture and waiting for it on the main loop, up to half
  // a second; a page still waiting for its document, which that same loop serves, cannot answer,
  // so mapping it early stops every window for that half second.
  void show_once_loaded();
  void hide();
  void present();  // show, raise and focus
  void close();    // as the window's close button would
  void destroy();
  // Inner size and smallest size, logical pixels, each kept within the work area of the window's
  // monitor (fit_within): a theme's smallest width wider than the screen would otherwise push
  // the window's edge, and its Close button, off the screen, maximized or not. A hidden view gets
  // its size at once.
  void set_size(int width, int height);
  void set_min_size(int width, int height);
  // Centres the window in its monitor's work area; `width` and `height` when the caller has just
  // asked for that size (the window manager may not have applied it yet).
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
  static gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_reveal_timeout(gpointer self);

  void apply(const WindowOptions& options);
  // Injects `bridge_script` at document start of the pages loaded from now on, instead of the
  // one before.
  void set_bridge_script(const std::string& bridge_script);
  void load(const std::string& relative_url);
  void cloak();
  void uncloak();
  void stop_reveal_timer();
  // Delivers the event deliver_later kept, if any, once the window is seen.
  void deliver_kept();
  void run_listeners(const std::string& event, const std::string& payload_json);
  std::string label_;
  Callbacks callbacks_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitWebView> view_ref_;  // keeps the view alive until its handlers are gone
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<GtkCssProvider> window_style_;
  std::unique_ptr<WindowPicture> picture_;  // made with the window, gone before the view
  std::string page_;                        // the page's address relative to the application root
  GdkWindowState state_ = GdkWindowState(0);
  // The press that started the current drag, if any (button, root position, time).
  struct Press {
    guint button;
    double x_root, y_root;
    guint32 time;
  };
  std::optional<Press> last_press_;
  bool apart_ = false;
  bool shown_once_ = false;
  bool destroyed_ = false;
  // Set with destroyed_, and read by the answers of scripts sent to the page, which may come after
  // this object is gone: the page goes with its window, and what was sent to it fails then.
  std::shared_ptr<bool> gone_ = std::make_shared<bool>(false);
  bool decorated_ = false;
  bool bridged_ = false;     // its pages get the bridge (the window's label is admitted)
  bool committed_ = false;   // the page's document is there (its load was committed)
  bool loaded_ = false;      // the page finished loading
  bool ended_ = false;       // the page's process ended and the page was not loaded again
  bool page_drawn_ = false;  // the page said it drew itself since it was last loaded
  bool cloaked_ = false;
  bool close_asked_ = false;  // gtk_window_close was called and its delete event has not come
  bool show_when_loaded_ = false;
  bool covered_ = false;  // other windows cover this one whole
  // No other window covers any of it, as the display last said (not known: as if covered).
  bool unobscured_ = false;
  // The event deliver_later keeps while the window is not seen (name and payload).
  std::optional<std::pair<std::string, std::string>> later_;
  KeptEvents kept_;  // for the page while it starts
  guint reveal_timer_ = 0;
  std::deque<std::chrono::steady_clock::time_point> endings_;
};

}  // namespace vyk::app::shell
