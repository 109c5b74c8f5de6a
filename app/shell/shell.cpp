#include "app/shell/shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/context/app_context.h"
#include "app/shell/bridge_script.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/file_drag.h"
#include "app/shell/shell_texts.h"
#include "engine/core/log.h"
#include "platform/signals.h"

namespace vyk::app::shell {

using nlohmann::json;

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
  if (!gtk_init_check(nullptr, nullptr)) {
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
  std::fflush(stdout);
  std::fflush(stderr);
  // Engine threads that outlived the shutdown's wait must not run into static destructors; the
  // state is saved by now, and WebKit's processes end when their connection closes.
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

AppWindow& Shell::add_window(const std::string& label, const WindowOptions& options) {
  std::string script;
  const bool allowed = window_label_allowed(label);
  if (allowed) {
    script = bridge_template_;
    const std::string placeholder = "__VYK_LABEL__";
    script.replace(script.find(placeholder), placeholder.size(), json(label).dump());
  }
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
    return true;
  };
  callbacks.destroyed = [this](AppWindow& w) { on_window_destroyed(w); };
  callbacks.page_loaded = [this](AppWindow& w) {
    if (hooks_.page_loaded) hooks_.page_loaded(w.label());
  };
  auto window = std::make_unique<AppWindow>(*context_, label, options, allowed ? &script : nullptr,
                                            options_.automation, std::move(callbacks));
  AppWindow& ref = *window;
  windows_[label] = std::move(window);
  return ref;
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
  AppWindow* main = find(kMainWindow.label);
  if (main == nullptr) return;
  gtk_window_deiconify(main->gtk());
  main->show();
  main->present();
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

void Shell::on_window_destroyed(AppWindow& window) {
  const std::string label = window.label();
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.get() != &window) return;
  // The object goes on the next turn of the loop, after GTK is done with its signal.
  closed_.push_back(std::move(it->second));
  windows_.erase(it);
  queue_.post([this] { closed_.clear(); });
  if (exiting_) return;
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
  if (!window_label_allowed(caller.label())) {
    reply->reject(std::string(texts::kNotAllowed));
    return;
  }
  json message = json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
    reply->reject(std::string(texts::kBadMessage));
    return;
  }
  const std::string op = message["op"].get<std::string>();
  if (op == "invoke") {
    invoke(caller.label(), message, std::move(reply));
  } else if (op == "emit") {
    auto event = message.find("event");
    if (event == message.end() || !event->is_string()) {
      reply->reject(std::string(texts::kBadMessage));
      return;
    }
    const json payload = message.value("payload", json(nullptr));
    emit(event->get<std::string>(), payload);
    reply->resolve(nullptr);
  } else if (op == "window") {
    window_operation(caller, message, std::move(reply));
  } else if (op == "dialog") {
    const std::string kind = message.value("kind", std::string());
    const json options = message.value("options", json::object());
    run_file_dialog(caller.gtk(), kind, options, [reply](Result<json, std::string> result) {
      if (result.ok()) {
        reply->resolve(result.value());
      } else {
        reply->reject(result.error());
      }
    });
  } else if (op == "clipboard") {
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
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    reply->reject(std::string(texts::kBadMessage));
    return;
  }
  json args = message.value("args", json::object());
  if (args.is_null()) args = json::object();
  if (!args.is_object()) {
    reply->reject(std::string(texts::kBadMessage));
    return;
  }
  const std::string name = command->get<std::string>();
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
    handled = handler_(CommandRequest{name, std::move(args), caller}, std::move(answer));
  } catch (...) {
    reply->reject(std::string(texts::kCommandFailed));
    return;
  }
  if (!handled) reply->reject(texts::unknown_command(name));
}

void Shell::window_operation(AppWindow& caller, const json& message,
                             std::shared_ptr<BridgeReply> reply) {
  const std::string action = message.value("action", std::string());
  auto label_it = message.find("label");
  if (label_it == message.end() || !label_it->is_string()) {
    reply->reject(std::string(texts::kBadMessage));
    return;
  }
  const std::string label = label_it->get<std::string>();
  if (!window_label_allowed(label)) {
    reply->reject(texts::label_not_allowed(label));
    return;
  }

  if (action == "create") {
    if (find(label) != nullptr) {
      reply->reject(texts::window_exists(label));
      return;
    }
    std::string error;
    const auto options = read_window_options(message.value("options", json(nullptr)), error);
    if (!options) {
      reply->reject(error);
      return;
    }
    AppWindow& created = add_window(label, *options);
    if (options->center) {
      // A new window opens on the monitor of the window that asked for it.
      if (auto m = caller.monitor()) {
        gtk_window_move(created.gtk(), m->x + std::max(0, (m->width - options->width) / 2),
                        m->y + std::max(0, (m->height - options->height) / 2));
      }
    }
    reply->resolve(nullptr);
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
  auto number = [&](const char* key) -> std::optional<int> {
    auto it = message.find(key);
    if (it == message.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!(v >= 1 && v <= 100000)) return std::nullopt;
    return static_cast<int>(std::lround(v));
  };
  const int scale = target->scale_factor();

  if (action == "show") {
    target->show();
  } else if (action == "hide") {
    target->hide();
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
    gtk_window_set_title(target->gtk(), message.value("title", std::string()).c_str());
  } else if (action == "startDragging") {
    target->start_dragging();
  } else if (action == "setSize" || action == "setMinSize") {
    const auto width = number("width"), height = number("height");
    if (!width || !height) {
      reply->reject(std::string(texts::kBadMessage));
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
