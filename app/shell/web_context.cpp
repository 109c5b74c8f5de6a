#include "app/shell/web_context.h"

#include <libsoup/soup.h>

#include <cstdlib>
#include <string_view>

#include "app/assets/page_server.h"
#include "app/context/app_context.h"
#include "app/page_memory/freed_memory.h"
#include "app/page_memory/release_memory.h"
#include "app/shell/shell_texts.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "platform/gpu.h"
#include "platform/process.h"

namespace vyk::app::shell {

namespace {

// Not a device: there is none to draw with, and WebKit asks EGL for one unless it is named.
constexpr const char* kNoRenderDevice = "/dev/null";

constexpr double kMemoryPollSeconds = 60;
// The page processes' memory limit (MB) and the shares of it above which WebKit has a page
// process give memory back at each poll: caches and collected garbage above the first, compiled
// code too above the second. A page process holds some 150-250 MB with a list of hundreds of
// downloads and a few windows; WebKit's own limit (3 GB, so 1 GB and 1.5 GB) let it keep 0.8 to
// 1.25 GB after a long day. None is ever ended for its size (no kill threshold).
constexpr guint kPageMemoryLimitMb = 1000;
constexpr double kGiveBackAbove = 0.3;
constexpr double kGiveBackMoreAbove = 0.5;

std::string origin_prefix() {
  return std::string(kPageOrigin) + "/";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr || !WebContext::navigation_allowed(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The folder of the module WebKit loads into each page process (app/page_memory), in the same
// place beside the executable in the build tree and once installed; none when it is missing.
std::optional<std::filesystem::path> page_extension_folder() {
  std::filesystem::path executable;
  if (platform::current_executable(executable)) return std::nullopt;
  auto folder = (executable.parent_path() / VYK_PAGE_EXTENSION_FROM_BIN).lexically_normal();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

}  // namespace

bool views_draw_without_compositing(bool automation) {
  const char* drawing = g_getenv("VYK_AUTOMATION_DRAWING");
  const bool as_users = !automation || (drawing != nullptr && std::string_view(drawing) == "user");
  return as_users && !platform::gpu_rendering_available();
}

void keep_gl_out_of_this_process() {
  // No view here draws with GL, yet WebKit sets up EGL in this process to answer two questions
  // whose answers are known without a GPU: whether its DMA-BUF renderer can be used, and which GPU
  // device a page process should draw with, asked as each page process starts. Setting up EGL
  // loads the software GL driver and LLVM and relocates them: some 10 MiB of this process's own
  // memory, 50 MiB resident, for as long as it runs. A device named here is the answer to the
  // second question; no page process opens it while its views composite nothing. The page process
  // still sets up EGL for itself: it cannot start without.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderDevice, 0);
}

void paint_layers_on_the_processor() {
  // Composited, WebKit paints each layer's tiles with Skia through GL, which without a GPU is
  // Mesa's software rasterizer: every tile painted twice over on the processor, and Skia keeps what
  // it painted with in caches of its own, in the arenas of the painting threads' allocator, which
  // no release reaches. The page process started some 80 MiB larger with it, and each dialog window
  // opened and closed left over 1 MiB behind (200 Add dialogs in a row: 250 MiB more than before).
  // Painted on the processor, a tile is plain memory that goes with its window.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

WebContext::WebContext(const std::optional<std::filesystem::path>& data_dir, bool automation,
                       const assets::AssetStore& assets)
    : assets_(assets), automation_(automation) {
  if (data_dir) {
    const auto base = *data_dir / "webview";
    const auto cache = base / "cache";
    // The pages' storage is the user's alone, also when an older run left it open to others.
    if (create_private_dir(base).ok()) (void)restrict_to_owner(base);
    data_.reset(webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                "base-cache-directory", cache.c_str(), nullptr));
  } else {
    data_.reset(webkit_website_data_manager_new_ephemeral());
  }
  software_rendering_ = !platform::gpu_rendering_available();
  const bool without_compositing = views_draw_without_compositing(automation_);
  // WebKit measures each page process's memory by reading its /proc/self/smaps, every 30 s by
  // default: 30-80 ms of processor time on a page of 200 MiB, nearly all that a window in the tray
  // costs. Once a minute still finds a page process that grew after a busy while and lets it give
  // back within a minute of the program going quiet; closing windows and going to the tray ask
  // for that at once (Shell::schedule_memory_release). The system running short of memory still
  // reaches the pages within seconds: this process watches for it on a thread of its own, apart
  // from this poll.
  std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>
      memory(webkit_memory_pressure_settings_new(), &webkit_memory_pressure_settings_free);
  webkit_memory_pressure_settings_set_poll_interval(memory.get(), kMemoryPollSeconds);
  webkit_memory_pressure_settings_set_memory_limit(memory.get(), kPageMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(memory.get(), kGiveBackAbove);
  webkit_memory_pressure_settings_set_strict_threshold(memory.get(), kGiveBackMoreAbove);
  context_.reset(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_.get(),
                                      "memory-pressure-settings", memory.get(), nullptr)));
  // WebKit's allocator holds freed memory a while, here (where the windows are drawn) and in
  // every page process, which the module in this folder sees to as the process starts.
  page_memory::hold_freed_memory();
  if (const auto folder = page_extension_folder()) {
    webkit_web_context_set_web_extensions_directory(context_.get(), folder->c_str());
  }
  // One program's own pages: no page cache between unrelated sites to keep.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  g_signal_connect(context_.get(), "user-message-received",
                   G_CALLBACK(&WebContext::on_page_process_message), nullptr);

  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(),
                                         &WebContext::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  settings_.reset(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout",
      g_getenv("VYK_DEBUG_CONSOLE") != nullptr, nullptr));
  // Accelerated compositing on a software rasterizer draws every frame twice over on the
  // processor (the layers through Mesa's rasterizer, then the window from them, which the X server
  // copies again): with twenty downloads running it cost about half as much again as painting
  // without it, and every web view kept its own layers: a Properties window added about 90 MiB
  // to the page process instead of about 7. Where a GPU draws, compositing stays WebKit's choice.
  // Under automation it stays WebKit's choice too, since without compositing WebDriver's
  // screenshot of a page that paints nothing new waits for a frame that never comes; benchmarks,
  // which read the screen instead, ask for the user's drawing with VYK_AUTOMATION_DRAWING=user.
  if (without_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started",
                     G_CALLBACK(&WebContext::on_automation_started), this);
  }
}

WebContext::~WebContext() {
  g_signal_handlers_disconnect_by_data(context_.get(), this);
}

void WebContext::release_page_memory() {
  webkit_web_context_send_message_to_all_extensions(
      context_.get(), webkit_user_message_new(page_memory::kReleaseMemoryMessage, nullptr));
}

gboolean WebContext::on_page_process_message(WebKitWebContext*, WebKitUserMessage* message,
                                             gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) !=
      page_memory::kMemoryReleasedMessage) {
    return FALSE;
  }
  GVariant* figures = webkit_user_message_get_parameters(message);
  if (figures == nullptr || !g_variant_is_of_type(figures, G_VARIANT_TYPE("(ttb)"))) return TRUE;
  guint64 before = 0, after = 0;
  gboolean emptied = FALSE;
  g_variant_get(figures, "(ttb)", &before, &after, &emptied);
  log::get(log::kShell)
      ->debug("{}", texts::page_memory_released(before / 1024, after / 1024, emptied != FALSE));
  return TRUE;
}

void WebContext::guard_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

std::string WebContext::page_uri(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return origin_prefix() + std::string(relative);
}

bool WebContext::navigation_allowed(std::string_view uri) {
  return uri.starts_with(origin_prefix()) || uri == kPageOrigin || uri == "about:blank";
}

WebContext::ServedFile WebContext::kept(assets::PageResponse page) {
  ServedFile file;
  file.status = page.status;
  file.mime = std::move(page.mime);
  file.headers = std::move(page.headers);
  auto* text = new std::string(std::move(page.body));
  file.body.reset(g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer t) { delete static_cast<std::string*>(t); }, text));
  return file;
}

const WebContext::ServedFile& WebContext::served_file(const char* path) {
  static const ServedFile not_found = kept(assets::not_found_page());
  const assets::Asset* asset = path == nullptr ? nullptr : assets::find_page(assets_, path);
  if (asset == nullptr) return not_found;
  if (const auto it = served_.find(asset->path); it != served_.end()) return it->second;
  // The embedded files never change, so a damaged one keeps its answer too.
  return served_.emplace(asset->path, kept(assets::serve_asset(assets_, *asset))).first->second;
}

void WebContext::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<WebContext*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const ServedFile& page =
      self->served_file(uri != nullptr && navigation_allowed(uri) ? path : nullptr);

  const gsize length = g_bytes_get_size(page.body.get());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(page.body.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), page.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page.mime.c_str());
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void WebContext::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self_ptr) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  const std::string name(kProductName);
  webkit_application_info_set_name(info, name.c_str());
  webkit_application_info_set_version(info, 0, 8, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WebContext::on_automation_create_view),
                   self_ptr);
  // WebKit lets the session go when the driver ends it or goes away.
  g_object_weak_ref(G_OBJECT(session), &WebContext::on_automation_session_gone, self_ptr);
}

void WebContext::on_automation_session_gone(gpointer self_ptr, GObject*) {
  auto* self = static_cast<WebContext*>(self_ptr);
  if (self->automation_ended_) self->automation_ended_();
}

WebKitWebView* WebContext::on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr) {
  auto* self = static_cast<WebContext*>(self_ptr);
  return self->automation_view_ ? self->automation_view_() : nullptr;
}

}  // namespace vyk::app::shell
