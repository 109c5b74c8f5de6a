#include "app/entry/setup.h"

#include <sys/stat.h>

#include <thread>

#include "app/context/app_context.h"
#include "app/entry/app_icon.h"
#include "app/entry/engine_events.h"
#include "engine/core/text.h"
#include "platform/known_folders.h"

namespace vyk::app {

namespace {

std::string chosen_icon(const RunningApp& app) {
  std::optional<std::uint32_t> setting;
  if (app.manager) setting = app.manager->settings().app_icon;
  return icon_png(assets::AssetStore::embedded(), chosen_icon_number(setting)).value_or("");
}

void show_window(RunningApp& app, const std::string& label) {
  if (auto* w = app.shell->find(label)) {
    w->show();
    gtk_window_deiconify(w->gtk());
    w->present();
  }
}

}  // namespace

Result<void, std::string> setup_app(RunningApp& app, LaunchArguments launch) {
  shell::Shell& shell = *app.shell;
  auto handle = shell.handle();

  const auto data_dir = platform::app_data_dir();
  if (!data_dir) return std::string("cannot find the application data folder (no home folder)");
  struct stat st {};
  const bool first_run = ::stat((*data_dir / "settings.json").c_str(), &st) != 0;

  auto callback = make_engine_event_callback(
      [handle] { handle->exit(0); },
      [s = &shell](std::string payload) { s->emit_text(kEngineEventName, std::move(payload)); });
  auto started = Manager::start(*data_dir, std::move(callback));
  if (!started.ok()) return started.error().to_string();
  app.manager = std::move(started).value();
  Manager& manager = *app.manager;

  if (first_run) {
    if (auto downloads = platform::user_downloads_dir()) {
      Settings settings = manager.settings();
      settings.download_dir = utf8_lossy((*downloads / "Vyk").string());
      if (auto r = manager.update_settings(std::move(settings)); !r.ok()) {
        return r.error().to_string();
      }
    }
  }

  CommandContext commands;
  commands.manager = app.manager;
  commands.app = handle;
  commands.apply_app_icon = [&app] { apply_app_icon(app); };
  commands.show_window = [&app](const std::string& label) { show_window(app, label); };
  commands.hide_window = [&app](const std::string& label) {
    if (auto* w = app.shell->find(label)) w->hide();
  };
  if (app.joins.command_handler) shell.set_command_handler(app.joins.command_handler(commands));

  if (app.joins.start_pipe_server) app.joins.start_pipe_server(app.manager, handle);
  if (app.joins.register_native_host) std::thread(app.joins.register_native_host).detach();
  if (app.joins.apply_shell_menu) {
    const Settings settings = manager.settings();
    app.joins.apply_shell_menu(settings.shell_menu, settings.language);
  }
  if (launch.add_here && app.joins.download_here) {
    app.joins.download_here(handle, app.manager, *launch.add_here);
  }
  if (launch.theme && app.joins.install_theme) {
    app.joins.install_theme(handle, app.manager, *launch.theme);
  }

  if (app.joins.build_tray) {
    TrayContext tray;
    tray.manager = app.manager;
    tray.app = handle;
    tray.icon_png = chosen_icon(app);
    tray.show_window = commands.show_window;
    auto built = app.joins.build_tray(tray);
    if (!built.ok()) return built.error();
    app.tray_present = built.value();
  }

  apply_app_icon(app);
  shell.fit_main_window();
  return {};
}

void apply_app_icon(RunningApp& app) {
  const std::string png = chosen_icon(app);
  if (png.empty()) return;
  app.shell->set_window_icons(png);
  if (app.joins.set_tray_icon) app.joins.set_tray_icon(png);
}

shell::ShellHooks running_app_hooks(RunningApp& app) {
  shell::ShellHooks hooks;
  hooks.hide_main_on_close = [&app] {
    // Without a tray there is nothing to bring the window back from: it closes.
    const bool close_to_tray = app.manager ? app.manager->settings().close_to_tray : true;
    return close_to_tray && !app.shell->quitting() && app.tray_present;
  };
  hooks.window_destroyed = [&app](const std::string& label) {
    if (label.starts_with("props-") && app.joins.remove_window_tray_icon) {
      app.joins.remove_window_tray_icon(label);
    }
  };
  hooks.page_loaded = [&app](const std::string& label) {
    const std::string png = chosen_icon(app);
    if (auto* w = app.shell->find(label); w != nullptr && !png.empty()) w->set_icon_png(png);
  };
  hooks.before_exit = [&app] {
    if (app.manager) app.manager->shutdown();
  };
  return hooks;
}

}  // namespace vyk::app
