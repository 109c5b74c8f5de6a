#pragma once
// The one WebKitWebContext every window shares: one website-data manager in the application data
// folder (so local storage is shared by all windows and kept across restarts), the pages served
// under the "vyk" scheme from the embedded assets (registered secure and CORS-enabled), one set of
// web view settings, and the rule that a view may show our pages and nothing else: navigation to
// any other address is refused and requests for new windows go nowhere.
//
// With automation allowed (--automation), WebKitWebDriver can drive every view; the session's
// request for a browsing context is answered by `automation_view`.
//
// Main thread only.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/assets/asset_store.h"
#include "app/assets/page_server.h"
#include "app/shell/gobject_ptr.h"

namespace vyk::app::shell {

// Whether the views are drawn without compositing: no GPU to draw with, and not a driver's session,
// which needs compositing for its screenshots unless it asks for the user's drawing
// (VYK_AUTOMATION_DRAWING=user). GL is then used by nothing in this process.
bool views_draw_without_compositing(bool automation);

// For views drawn without compositing: keeps WebKit from setting up EGL in this process, for the
// life of the process (page processes started after a crash included). Call before GTK starts,
// while the process has one thread. Variables the user has set are kept.
void keep_gl_out_of_this_process();

// For views that composite without a GPU (a driver's session on a machine without one): has WebKit
// paint the layers on the processor instead of through the software rasterizer's GL. Call before
// GTK starts, while the process has one thread. A variable the user has set is kept.
void paint_layers_on_the_processor();

class WebContext {
 public:
  // `data_dir`: the application data folder; none keeps the website data in memory only.
  WebContext(const std::optional<std::filesystem::path>& data_dir, bool automation,
             const assets::AssetStore& assets);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_.get(); }
  WebKitSettings* settings() const { return settings_.get(); }
  bool automation() const { return automation_; }
  // No GPU draws here: the views composite nothing, and the pages are told (docs/bridge.md).
  bool software_rendering() const { return software_rendering_; }

  // Answers the automation session's request for a browsing context.
  void set_automation_view_provider(std::function<WebKitWebView*()> provider) {
    automation_view_ = std::move(provider);
  }
  // Runs once the automation session has ended (the driver ended it, or went), on the main loop.
  void set_automation_ended(std::function<void()> ended) { automation_ended_ = std::move(ended); }

  // Refuses every navigation of `view` away from our pages and every new-window request.
  void guard_view(WebKitWebView* view);

  // Asks every page process to collect its pages' garbage and hand freed memory back
  // (app/page_memory/release_memory.h).
  void release_page_memory();

  // The address of a page given relative to the application root ("index.html?props=3").
  static std::string page_uri(std::string_view relative);
  // Whether a view may show this address: our scheme and origin only (and the empty document).
  static bool navigation_allowed(std::string_view uri);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_page_process_message(WebKitWebContext*, WebKitUserMessage* message, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_session_gone(gpointer self, GObject* session);

  // The answer for each embedded file, made the first time a page asks for it and kept: every
  // window loads the same files, and Properties windows that open by themselves during a burst of
  // links load them three at a time. Unpacking the script (half a megabyte) and copying it into a
  // fresh buffer took 6 to 13 ms of the main loop per window, and freeing those buffers flushed
  // the page tables of every core, while the main window waited for its frames. One entry per
  // file asked for: about 0.7 MB once a window has loaded.
  struct ServedFile {
    int status = 200;
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> body{nullptr, &g_bytes_unref};
  };
  static ServedFile kept(assets::PageResponse page);
  const ServedFile& served_file(const char* path);

  const assets::AssetStore& assets_;
  std::unordered_map<std::string_view, ServedFile> served_;  // by the embedded file's path
  bool automation_;
  bool software_rendering_ = false;
  GObjectPtr<WebKitWebsiteDataManager> data_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitSettings> settings_;
  std::function<WebKitWebView*()> automation_view_;
  std::function<void()> automation_ended_;
};

}  // namespace vyk::app::shell
