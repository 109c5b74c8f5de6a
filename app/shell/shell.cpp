#include "app/shell/shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "app/context/app_context.h"
#include "app/shell/bridge_message.h"
#include "app/shell/bridge_script.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/file_drag.h"
#include "app/shell/shell_texts.h"
#include "engine/core/json_generic.h"
#include "engine/core/log.h"
#include "platform/env.h"
#include "platform/gpu.h"
#include "platform/memory.h"
#include "platform/signals.h"

namespace vyk::app::shell {

using nlohmann::json;

namespace {

// The spare window's label (outside the access rules: its page may use nothing until it is
// adopted) and its page, which waits in standby (bridge.js).
constexpr std::string_view kSpareLabel = "spare";
constexpr std::string_view kSparePage = "index.html?spare";
// How long nothing must happen before a spare is loaded: loading one keeps the page process busy
// for a moment, which a window that has just come up should not have to share.
constexpr guint kSpareAfterMs = 1000;
// The endings of one window's page within a minute after which it is not loaded again.
constexpr int kEndingsGivenUp = 3;

std::string_view ending_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return texts::kPageCrashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return texts::kPageOverMemory;
    default:
      return texts::kPageEndedByProgram;
  }
}

std::shared_ptr<spdlog::logger> shell_log() {
  return log::get(log::kShell);
}

}  // namespace

// The handle the parts off the shell hold: every call becomes work on the main loop.
class Shell::Handle : public AppHandle {
 public:
  explicit Handle(Shell* shell) : shell_(shell) {}
  using AppHandle::emit;
  void emit(std::string event, JsonText payload) override {
    shell_->emit_text(std::move(event), std::move(payload.text));
  }
  void show_main_window() override {
    shell_->queue_.post([s = shell_] { s->show_main_window(); });
  }
  void show_window(std::string label) override {
    shell_->queue_.post([s = shell_, label = std::move(label)] { s->show_window(label); });
  }
  void exit(int status) override {
    shell_->queue_.post([s = shell_, status] { s->exit(status); });
  }
  void quit() override {
    shell_->queue_.post([s = shell_] {
      s->set_quitting();
      s->exit(0);
    });
  }

 private:
  Shell* shell_;  // lives until the process ends
};

Result<std::unique_ptr<Shell>, std::string> Shell::create(ShellOptions options) {
  g_set_prgname("vyk");
  g_set_application_name(std::string(kProductName).c_str());
  bool opened = false;
  {
    // GDK sets up GLX with the display to choose visuals for GL drawing, which no window here
    // does when the views composite nothing; on a software rasterizer that cost about 100 ms of
    // the main thread before the first window's page could be asked for.
    std::optional<platform::TemporaryEnvVar> no_gl;
    if (views_draw_without_compositing(options.automation)) {
      no_gl.emplace("GDK_GL", "disable");
      keep_gl_out_of_this_process();
    } else if (!platform::gpu_rendering_available()) {
      paint_layers_on_the_processor();
    }
    opened = gtk_init_check(nullptr, nullptr) != FALSE;
  }
  if (!opened) {
    const char* display = g_getenv("DISPLAY");
    return std::string("cannot open display") +
           (display != nullptr && *display != '\0' ? std::string(" ") + display : std::string());
  }
  return std::unique_ptr<Shell>(new Shell(std::move(options)));
}

Shell::Shell(ShellOptions options)
    : options_(std::move(options)),
      assets_(options_.assets != nullptr ? *options_.assets : assets::AssetStore::embedded()),
      bridge_template_(kBridgeScript),
      handle_(std::make_shared<Handle>(this)) {
  context_ = std::make_unique<WebContext>(options_.data_dir, options_.automation, assets_);
  context_->set_automation_view_provider([this] { return automation_view(); });
  // A driven program is the driver's: ending the session ends it, as the driver's protocol says,
  // also when a window the driver was closing was gone already or the main window would only
  // hide. A program that outlived its session would take the next driven start's hand-over.
  context_->set_automation_ended([this] { queue_.post([this] { exit(0); }); });
  const std::string placeholder = "__VYK_RENDERING__";
  bridge_template_.replace(bridge_template_.find(placeholder), placeholder.size(),
                           context_->software_rendering() ? "\"software\"" : "\"hardware\"");
}

Shell::~Shell() = default;

std::shared_ptr<AppHandle> Shell::handle() const {
  return handle_;
}

void Shell::run(std::function<void()> ready) {
  if (options_.termination_signals >= 0) {
    g_unix_fd_add(
        options_.termination_signals, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean { static_cast<Shell*>(self)->exit(0); },
        this);
  }
  queue_.post(std::move(ready));
  gtk_main();
  exit(0);
}

void Shell::exit(int status) {
  if (!exiting_) {
    exiting_ = true;
    if (hooks_.before_exit) hooks_.before_exit();
  }
  for (auto& [label, window] : windows_) window->destroy();
  if (spare_) spare_->destroy();
  std::fflush(stdout);
  std::fflush(stderr);
  // Engine threads that outlived the shutdown's wait must not run into static destructors; the
  // state is saved by now, and WebKit's processes end when their connection closes.
  platform::check_for_leaks_before_exit();
  _exit(status);
}

Result<void, std::string> Shell::drag_files(const std::string& label,
                                            const std::vector<std::filesystem::path>& files) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<Result<void, std::string>> result;  // guarded by mutex
  };
  auto outcome = std::make_shared<Outcome>();
  DragDone done = [outcome](Result<void, std::string> r) {
    std::lock_guard lock(outcome->mutex);
    outcome->result = std::move(r);
    outcome->ended.notify_all();
  };
  queue_.post([this, label, files, done] {
    if (AppWindow* window = find(label)) {
      start_file_drag(window->gtk(), files, done);
    } else {
      done(texts::window_not_found(label));
    }
  });
  // No time limit: the user holds the drag as long as they like; the process's exit ends the wait.
  std::unique_lock lock(outcome->mutex);
  outcome->ended.wait(lock, [&] { return outcome->result.has_value(); });
  return std::move(*outcome->result);
}

Result<void, std::string> Shell::open_main_window() {
  WindowOptions o;
  o.url = std::string(kMainWindow.page);
  o.title = std::string(kMainWindow.title);
  o.width = kMainWindow.width;
  o.height = kMainWindow.height;
  o.min_width = kMainWindow.min_width;
  o.min_height = kMainWindow.min_height;
  o.resizable = true;
  o.decorations = false;
  o.visible = true;
  o.center = true;
  add_window(std::string(kMainWindow.label), o);
  return {};
}

AppWindow::Callbacks Shell::window_callbacks() {
  AppWindow::Callbacks callbacks;
  callbacks.message = [this](AppWindow& w, const std::string& text,
                             std::shared_ptr<BridgeReply> reply) {
    on_message(w, text, std::move(reply));
  };
  callbacks.close_requested = [this](AppWindow& w) {
    if (w.label() != kMainWindow.label || !hooks_.hide_main_on_close ||
        !hooks_.hide_main_on_close()) {
      return false;
    }
    w.hide();
    schedule_memory_release();
    return true;
  };
  callbacks.destroyed = [this](AppWindow& w) { on_window_destroyed(w); };
  callbacks.page_loaded = [this](AppWindow& w) {
    // A spare is loaded once things are quiet after a window came up (the main window's at the
    // start): what that left free in the heaps goes back now.
    if (&w == spare_.get()) {
      platform::return_free_memory_to_the_system();
    } else if (hooks_.page_loaded) {
      hooks_.page_loaded(w.label());
    }
  };
  callbacks.page_ended = [this](AppWindow& w, WebKitWebProcessTerminationReason reason) {
    on_page_ended(w, reason);
  };
  return callbacks;
}

std::optional<std::string> Shell::bridge_script(const std::string& label) const {
  if (!window_label_allowed(label) && label != kSpareLabel) return std::nullopt;
  std::string script = bridge_template_;
  const std::string placeholder = "__VYK_LABEL__";
  script.replace(script.find(placeholder), placeholder.size(), json(label).dump());
  return script;
}

std::unique_ptr<AppWindow> Shell::make_window(const std::string& label,
                                              const WindowOptions& options) {
  const auto script = bridge_script(label);
  // Every page shares the main window's page process, but those asked for apart, which share one
  // of their own: made when the first of them opens, it ends with the last.
  WebKitWebView* related = nullptr;
  if (options.apart) {
    for (const auto& [other_label, other] : windows_) {
      if (other->apart() && !other->page_ended()) {
        related = other->view();
        break;
      }
    }
  } else if (AppWindow* main = find(kMainWindow.label); main != nullptr && !main->page_ended()) {
    related = main->view();
  }
  return std::make_unique<AppWindow>(*context_, label, options, script ? &*script : nullptr,
                                     related, background_, options_.automation, window_callbacks());
}

AppWindow& Shell::add_window(const std::string& label, const WindowOptions& options) {
  auto window = make_window(label, options);
  AppWindow& ref = *window;
  windows_[label] = std::move(window);
  return ref;
}

void Shell::schedule_spare() {
  if (exiting_ || spare_) return;
  if (spare_timer_ != 0) g_source_remove(spare_timer_);
  spare_timer_ = g_timeout_add(
      kSpareAfterMs,
      [](gpointer self) -> gboolean {
        static_cast<Shell*>(self)->spare_timer_ = 0;
        static_cast<Shell*>(self)->make_spare();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Shell::schedule_memory_release() {
  if (exiting_) return;
  const gint64 now = g_get_monotonic_time();
  const gint64 due = release_schedule_.changed(now);
  if (release_timer_ != 0) g_source_remove(release_timer_);
  release_timer_ = g_timeout_add(
      static_cast<guint>(std::max<gint64>(0, due - now) / 1000),
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<Shell*>(self);
        shell->release_timer_ = 0;
        shell->release_schedule_.released();
        if (!shell->exiting_) shell->context_->release_page_memory();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Shell::make_spare() {
  // The spare shares the main window's page process: none while that page is down.
  AppWindow* main = find(kMainWindow.label);
  if (exiting_ || spare_ || main == nullptr || main->page_ended()) return;
  WindowOptions o;
  o.url = std::string(kSparePage);
  o.width = 780;
  o.height = 560;
  o.visible = false;
  o.center = false;
  spare_ = make_window(std::string(kSpareLabel), o);
}

void Shell::retire(std::unique_ptr<AppWindow> window) {
  closed_.push_back(std::move(window));
  queue_.post([this] { closed_.clear(); });
}

void Shell::on_page_ended(AppWindow& window, WebKitWebProcessTerminationReason reason) {
  const std::string_view why = ending_reason(reason);
  if (&window == spare_.get()) {
    shell_log()->info("{}; a new spare is loaded", texts::page_ended(window.label(), why));
    window.destroy();
    retire(std::move(spare_));
    schedule_spare();
    return;
  }
  if (exiting_) return;
  const std::string label = window.label();
  if (label.starts_with("dlg-")) {
    // Its request was taken out of local storage when the page started: loaded again, the page
    // would find none and close itself.
    shell_log()->warn("{}; {}", texts::page_ended(label, why), texts::page_closed(label));
    window.close();
    return;
  }
  if (window.note_ending() >= kEndingsGivenUp) {
    shell_log()->error("{}; {}", texts::page_ended(label, why), texts::page_given_up(label));
    report_page_failure(label, reason);
    return;
  }
  shell_log()->warn("{}; {}", texts::page_ended(label, why), texts::page_reloaded(label));
  window.reload();
}

void Shell::report_page_failure(const std::string& label,
                                WebKitWebProcessTerminationReason reason) {
  AppWindow* window = find(label);
  const bool main = label == kMainWindow.label;
  GtkWindow* parent = window != nullptr && window->is_visible() ? window->gtk() : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                             GTK_BUTTONS_NONE, "%s", std::string(texts::kPageFailedTitle).c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      texts::page_failed_detail(ending_reason(reason), main).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(texts::kPageFailedTitle).c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog),
                        std::string(main ? texts::kExitVyk : texts::kCloseWindow).c_str(),
                        GTK_RESPONSE_CLOSE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts::kTryAgain).c_str(),
                        GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  struct Asked {
    Shell* shell;
    std::string label;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        const auto* asked = static_cast<Asked*>(data);
        Shell* shell = asked->shell;
        const std::string label = asked->label;
        gtk_widget_destroy(GTK_WIDGET(d));  // frees `asked`
        AppWindow* w = shell->find(label);
        if (response == GTK_RESPONSE_ACCEPT) {
          if (w != nullptr) {
            shell_log()->info("{}", texts::page_reloaded(label));
            w->forget_endings();
            w->reload();
          }
        } else if (label == kMainWindow.label) {
          shell->set_quitting();
          shell->exit(0);
        } else if (w != nullptr) {
          w->close();
        }
      }),
      new Asked{this, label}, [](gpointer data, GClosure*) { delete static_cast<Asked*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

AppWindow* Shell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<AppWindow*> Shell::windows() const {
  std::vector<AppWindow*> out;
  for (const auto& [label, window] : windows_) out.push_back(window.get());
  return out;
}

void Shell::fit_main_window() {
  AppWindow* main = find(kMainWindow.label);
  if (main == nullptr) return;
  const auto monitor = main->monitor();
  if (!monitor || monitor->width <= 0 || monitor->height <= 0) return;
  // GDK gives monitors in logical pixels already (physical divided by the scale factor).
  const double w = monitor->width, h = monitor->height;
  const double width = std::max(std::min(0.9 * w, double(kMainWindow.width)),
                                std::min(w, double(kMainWindow.min_width)));
  const double height = std::max(std::min(0.85 * h, double(kMainWindow.height)),
                                 std::min(h, double(kMainWindow.min_height)));
  const int fitted_width = static_cast<int>(std::lround(width));
  const int fitted_height = static_cast<int>(std::lround(height));
  // A monitor smaller than the usual minimum gets a window that fits it.
  main->set_min_size(std::min(kMainWindow.min_width, fitted_width),
                     std::min(kMainWindow.min_height, fitted_height));
  main->set_size(fitted_width, fitted_height);
  main->center(fitted_width, fitted_height);
}

void Shell::show_main_window() {
  show_window(kMainWindow.label);
}

void Shell::show_window(std::string_view label) {
  AppWindow* window = find(label);
  if (window == nullptr) return;
  gtk_window_deiconify(window->gtk());
  window->show();
  window->present();
}

void Shell::emit(const std::string& event, const json& payload) {
  emit_text_now(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Shell::emit_text_now(const std::string& event, const std::string& payload_json) {
  for (AppWindow* window : windows()) window->deliver_event(event, payload_json);
}

void Shell::emit_text(std::string event, std::string payload_json) {
  queue_.post([this, e = std::move(event), p = std::move(payload_json)] { emit_text_now(e, p); });
}

void Shell::set_window_icons(const std::string& png) {
  for (AppWindow* window : windows()) window->set_icon_png(png);
}

std::string_view Shell::look_background(std::string_view theme) {
  bool light = theme == "light";
  if (theme == "system") {
    // As the web view answers the pages' prefers-color-scheme: GTK's dark preference, or a theme
    // whose name says it is dark.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    GCharPtr name;
    if (settings != nullptr) {
      char* theme_name = nullptr;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                   &theme_name, nullptr);
      name.reset(theme_name);
    }
    const std::string_view n = name ? std::string_view(name.get()) : std::string_view();
    light = !prefer_dark && !n.ends_with("-dark") && !n.ends_with(":dark");
  }
  // The pages' --bg of each look (ui/src/styles/palette.css).
  return light ? "#f4f5f8" : "#1b1c1e";
}

void Shell::set_background(const std::string& colour) {
  GdkRGBA rgba{};
  if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
  background_ = rgba;
  for (AppWindow* window : windows()) window->set_background(rgba);
  if (spare_) spare_->set_background(rgba);
}

void Shell::on_window_destroyed(AppWindow& window) {
  // A spare whose window went (destroyed from outside, or its page ended) is never adopted: its
  // GtkWindow is gone. A new one is loaded in its place.
  if (&window == spare_.get()) {
    retire(std::move(spare_));
    schedule_spare();
    return;
  }
  const std::string label = window.label();
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.get() != &window) return;
  // The object goes on the next turn of the loop, after GTK is done with its signal.
  auto gone = std::move(it->second);
  windows_.erase(it);
  retire(std::move(gone));
  if (exiting_) return;
  schedule_memory_release();
  if (hooks_.window_destroyed) hooks_.window_destroyed(label);
  // An application without windows ends.
  if (windows_.empty()) exit(0);
}

WebKitWebView* Shell::automation_view() {
  // The session's first browsing context is the main window; a driver asking for more gets
  // windows of their own, labelled outside the access rules, so they carry no bridge.
  if (automation_windows_++ == 0) {
    if (AppWindow* main = find(kMainWindow.label)) return main->view();
  }
  WindowOptions o;
  o.url = std::string(kMainWindow.page);
  o.width = 800;
  o.height = 600;
  const std::string label = "automation-" + std::to_string(automation_windows_);
  return add_window(label, o).view();
}

void Shell::on_message(AppWindow& caller, const std::string& text,
                       std::shared_ptr<BridgeReply> reply) {
  // The last line: whatever goes wrong while a call is carried out fails that call, never the
  // program (an exception would otherwise reach GTK's loop, which ends the process).
  try {
    handle_message(caller, text, reply);
  } catch (const std::exception& e) {
    shell_log()->error("{}", texts::call_failed(caller.label(), e.what()));
    reply->reject(std::string(texts::kCallFailed));
  } catch (...) {
    shell_log()->error("{}", texts::call_failed(caller.label(), "an unknown exception"));
    reply->reject(std::string(texts::kCallFailed));
  }
}

void Shell::handle_message(AppWindow& caller, const std::string& text,
                           const std::shared_ptr<BridgeReply>& reply) {
  if (!window_label_allowed(caller.label())) {
    reply->reject(std::string(texts::kNotAllowed));
    return;
  }
  // Read with a depth limit: a message nested deeper than any call holds would otherwise be
  // copied and converted level by level until the stack ran out, ending the program.
  auto parsed = vyk::json::parse_generic(text);
  if (!parsed.ok()) {
    const auto& e = parsed.error();
    reply->reject(texts::unreadable(vyk::json::plain_syntax_message(e.message()), e.position().line,
                                    e.position().column));
    return;
  }
  const json message = std::move(parsed).value();
  if (!message.is_object()) {
    reply->reject(std::string(texts::kBadMessage));
    return;
  }
  const auto op = text_field(message, "op");
  if (!op.ok()) {
    reply->reject(op.error().text);
    return;
  }
  if (*op == "invoke") {
    invoke(caller.label(), message, reply);
  } else if (*op == "emit") {
    const auto event = text_field(message, "event");
    if (!event.ok()) {
      reply->reject(event.error().text);
      return;
    }
    // Whether a window is covered is for the shell to tell each page, not for the pages.
    if (*event == kCoveredEvent) {
      reply->reject(std::string(texts::kBadMessage));
      return;
    }
    const json payload = message.value("payload", json(nullptr));
    emit(*event, payload);
    reply->resolve(nullptr);
  } else if (*op == "listen") {
    const auto event = text_field(message, "event");
    if (!event.ok()) {
      reply->reject(event.error().text);
      return;
    }
    caller.page_listens(*event);
    reply->resolve(nullptr);
  } else if (*op == "window") {
    window_operation(caller, message, reply);
  } else if (*op == "dialog") {
    const auto kind = text_field(message, "kind");
    const auto options = object_field(message, "options");
    if (!kind.ok() || !options.ok()) {
      reply->reject(!kind.ok() ? kind.error().text : options.error().text);
      return;
    }
    run_file_dialog(caller.gtk(), *kind, *options, [reply](Result<json, std::string> result) {
      if (result.ok()) {
        reply->resolve(result.value());
      } else {
        reply->reject(result.error());
      }
    });
  } else if (*op == "clipboard") {
    read_clipboard_text([reply](std::optional<std::string> text) {
      if (text) {
        reply->resolve(*text);
      } else {
        reply->reject(std::string(texts::kNoClipboardText));
      }
    });
  } else {
    reply->reject(std::string(texts::kBadMessage));
  }
}

void Shell::invoke(const std::string& caller, const json& message,
                   std::shared_ptr<BridgeReply> reply) {
  const auto command = text_field(message, "command");
  if (!command.ok()) {
    reply->reject(command.error().text);
    return;
  }
  auto args = object_field(message, "args");
  if (!args.ok()) {
    reply->reject(args.error().text);
    return;
  }
  const std::string& name = *command;
  // What the pages ask for and how often (VYK_LOG=vyk_lib::shell=debug): a page that reads the
  // whole list for every event shows here first.
  log::get(log::kShell)->debug("command {} from {}", name, caller);
  if (!handler_) {
    reply->reject(texts::unknown_command(name));
    return;
  }
  // The answer may come from any thread; it reaches the page from the main loop.
  CommandReply answer = [queue = &queue_, reply](CommandResult result) {
    queue->post([reply, result = std::move(result)] {
      if (result.ok()) {
        reply->resolve(result.value());
      } else {
        reply->reject(result.error());
      }
    });
  };
  bool handled = false;
  try {
    handled = handler_(CommandRequest{name, std::move(args).value(), caller}, std::move(answer));
  } catch (...) {
    reply->reject(std::string(texts::kCommandFailed));
    return;
  }
  if (!handled) reply->reject(texts::unknown_command(name));
}

void Shell::window_operation(AppWindow& caller, const json& message,
                             std::shared_ptr<BridgeReply> reply) {
  const auto action_field = text_field(message, "action");
  const auto label_field = text_field(message, "label");
  if (!action_field.ok() || !label_field.ok()) {
    reply->reject(!action_field.ok() ? action_field.error().text : label_field.error().text);
    return;
  }
  const std::string& action = *action_field;
  const std::string& label = *label_field;
  if (!window_label_allowed(label)) {
    reply->reject(texts::label_not_allowed(label));
    return;
  }

  // "open" makes the window as "create" does, or brings forward the one that holds the label: the
  // page learns which in the same answer, instead of asking whether it exists first and waiting
  // for that answer behind the frame its own click has started.
  if (action == "create" || action == "open") {
    if (AppWindow* existing = find(label)) {
      if (action == "create") {
        reply->reject(texts::window_exists(label));
        return;
      }
      gtk_window_deiconify(existing->gtk());
      existing->present();
      reply->resolve(false);
      return;
    }
    std::string error;
    const auto options = read_window_options(message.value("options", json(nullptr)), error);
    if (!options) {
      reply->reject(error);
      return;
    }
    // A visible window is shown only once it stands where it belongs: shown first, it is mapped
    // where the spare or the window manager put it and moved a moment later.
    WindowOptions unshown = *options;
    unshown.visible = false;
    // The spare window's page is loaded already: it only has to draw the request. It runs in the
    // main window's page process, where a window asked for apart does not belong.
    AppWindow* made = nullptr;
    if (!options->apart && spare_ && spare_->standing_by() &&
        options->url.starts_with("index.html?") && !options->decorations) {
      auto adopted = std::move(spare_);
      adopted->adopt(label, unshown, *bridge_script(label));
      made = adopted.get();
      windows_[label] = std::move(adopted);
    } else {
      made = &add_window(label, unshown);
    }
    AppWindow& created = *made;
    // One line per window a page asked for: what a burst of requests opened can be counted.
    shell_log()->debug("{}", texts::window_made(label));
    if (options->center) {
      // A new window opens on the monitor of the window that asked for it.
      if (auto m = caller.monitor()) {
        int width = options->width, height = options->height;
        fit_within(m->work, width, height);
        gtk_window_move(created.gtk(), m->work.x + std::max(0, (m->work.width - width) / 2),
                        m->work.y + std::max(0, (m->work.height - height) / 2));
      }
    }
    if (options->visible) created.show_once_loaded();
    reply->resolve(action == "open" ? json(true) : json(nullptr));
    return;
  }
  if (action == "exists") {
    reply->resolve(find(label) != nullptr);
    return;
  }

  AppWindow* target = find(label);
  if (target == nullptr) {
    reply->reject(texts::window_not_found(label));
    return;
  }
  const int scale = target->scale_factor();

  if (action == "show") {
    // One line per window the first time its page shows it: a burst's dialogs that reached the
    // screen can be counted against those made.
    if (!target->shown_once()) {
      shell_log()->debug("{}", texts::window_shown(label));
    }
    target->show();
  } else if (action == "hide") {
    target->hide();
    if (target->label() == kMainWindow.label) schedule_memory_release();
  } else if (action == "minimize") {
    gtk_window_iconify(target->gtk());
  } else if (action == "unminimize") {
    gtk_window_deiconify(target->gtk());
  } else if (action == "toggleMaximize") {
    if (target->is_maximized()) {
      gtk_window_unmaximize(target->gtk());
    } else {
      gtk_window_maximize(target->gtk());
    }
  } else if (action == "close") {
    target->close();
  } else if (action == "center") {
    target->center();
  } else if (action == "setFocus") {
    target->present();
  } else if (action == "setTitle") {
    const auto title = text_field(message, "title");
    if (!title.ok()) {
      reply->reject(title.error().text);
      return;
    }
    gtk_window_set_title(target->gtk(), title->c_str());
  } else if (action == "startDragging") {
    target->start_dragging();
  } else if (action == "ready") {
    target->page_ready();
    // Quiet again once a window has come up: time to have a spare at hand.
    schedule_spare();
  } else if (action == "setBackground") {
    const auto colour = text_field(message, "colour");
    if (!colour.ok()) {
      reply->reject(colour.error().text);
      return;
    }
    GdkRGBA rgba{};
    if (!gdk_rgba_parse(&rgba, colour->c_str())) {
      reply->reject(std::string(texts::kBadColour));
      return;
    }
    target->set_background(rgba);
    // New windows start in the look the pages have now.
    background_ = rgba;
    if (spare_) spare_->set_background(rgba);
  } else if (action == "setSize" || action == "setMinSize") {
    const auto width = size_field(message, "width"), height = size_field(message, "height");
    if (!width.ok() || !height.ok()) {
      reply->reject(!width.ok() ? width.error().text : height.error().text);
      return;
    }
    if (action == "setSize") {
      target->set_size(*width, *height);
    } else {
      target->set_min_size(*width, *height);
    }
  } else if (action == "innerSize") {
    int width = 0, height = 0;
    target->inner_size(width, height);
    reply->resolve(json{{"width", width * scale}, {"height", height * scale}});
    return;
  } else if (action == "scaleFactor") {
    reply->resolve(scale);
    return;
  } else if (action == "isMaximized") {
    reply->resolve(target->is_maximized());
    return;
  } else if (action == "isFullscreen") {
    reply->resolve(target->is_fullscreen());
    return;
  } else if (action == "currentMonitor") {
    const auto m = target->monitor();
    if (!m) {
      reply->resolve(nullptr);
      return;
    }
    reply->resolve(json{{"name", m->name.empty() ? json(nullptr) : json(m->name)},
                        {"width", m->width * m->scale},
                        {"height", m->height * m->scale},
                        {"scaleFactor", m->scale}});
    return;
  } else {
    reply->reject(texts::unknown_window_operation(action));
    return;
  }
  reply->resolve(nullptr);
}

}  // namespace vyk::app::shell
