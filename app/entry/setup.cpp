/*
 * Brings the running instance up in one pass and supplies the hooks the shell calls for the rest
 * of its life. The Manager comes early because the command handler, the pipe server and the tray
 * are all handed the same shared pointer to it. The callbacks made here hold the RunningApp by
 * reference or the Shell by pointer, so both must outlive the event loop. The joins are optional:
 * each is tested before it is called, and an empty one leaves its step out.
 */
#include "app/entry/setup.h"

#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/context/app_context.h"
#include "app/entry/app_icon.h"
#include "app/entry/engine_events.h"
#include "app/shell/shell_texts.h"
#include "app/tray/tray.h"
#include "engine/core/text.h"
#include "engine/manager/manager_texts.h"
#include "platform/known_folders.h"

namespace vyk::app {

namespace {

// An empty string means there is no icon to show, and the callers then leave the present one
// alone. The Manager is passed on as it stands, which is null until the setup has started it.
std::string chosen_icon(const RunningApp& app) {
  return icon_png(assets::AssetStore::embedded(), tray::chosen_icon_number(app.manager.get()))
      .value_or("");
}

// A label without a window is ignored here, while hide_window below reports it as an error.
void show_window(RunningApp& app, const std::string& label) {
  if (auto* w = app.shell->find(label)) {
    w->show();
    // Showing a hidden window does not restore a minimised one, so that is undone as well before
    // the window is raised.
    gtk_window_deiconify(w->gtk());
    w->present();
  }
}

// Made once for the page commands and once for the tray. Each step looks the window up by its
// label when it runs, so no window pointer is kept that a close could leave dangling.
WindowSteps window_steps(RunningApp& app) {
  WindowSteps steps;
  steps.show_window = [&app](const std::string& label) { show_window(app, label); };
  steps.hide_window = [&app](const std::string& label) -> Result<void, std::string> {
    auto* w = app.shell->find(label);
    if (w == nullptr) return shell::texts::window_not_found(label);
    w->hide();
    return {};
  };
  return steps;
}

}  // namespace

// A failing step returns its text at once and undoes nothing that ran before it: when the tray
// cannot be built, the Manager and the pipe server are already running.
Result<void, std::string> setup_app(RunningApp& app, LaunchArguments launch) {
  shell::Shell& shell = *app.shell;
  auto handle = shell.handle();

  const auto data_dir = platform::app_data_dir();
  if (!data_dir) return std::string("cannot find the application data folder (no home folder)");
  struct stat st {};
  // Asked before the Manager starts on this folder, as a settings file written by then would hide
  // the first run. A stat that fails for another reason counts as a first run too.
  const bool first_run = ::stat((*data_dir / "settings.json").c_str(), &st) != 0;

  // The engine gets three ways out: ending the program, running work on the main queue, and
  // handing payloads to the windows.
  auto callback = make_engine_event_callback(
      [handle] { handle->exit(0); },
      [s = &shell](std::function<void()> work) { s->main_queue().post(std::move(work)); },
      [s = &shell](const WindowPayloads& payloads) {
        for (shell::AppWindow* window : s->windows()) {
          const std::string* payload = payloads.for_window(window->label());
          if (payload == nullptr) continue;
          // A window without a payload was skipped above. For the others the payloads decide,
          // window by window, whether delivery may be put off.
          if (payloads.may_wait(window->label())) {
            window->deliver_later(kEngineEventName, *payload);
          } else {
            window->deliver_event(kEngineEventName, *payload);
          }
        }
      });
  ManagerOptions options;
  // A shared pointer is copied, so the RunningApp keeps its own hold on the lock beside the
  // Manager's.
  options.folder_lock = app.folder_lock;
  auto started = Manager::start(*data_dir, std::move(callback), std::move(options));
  if (!started.ok()) return started.error().to_string();
  app.manager = std::move(started).value();
  Manager& manager = *app.manager;
  // The main window is still cloaked while its page starts; behind the page it shows the look's
  // colour from now on.
  shell.set_background(
      std::string(shell::Shell::look_background(to_string(manager.settings().theme))));

  if (first_run) {
    // With no Downloads folder to be found, the setting stays as the Manager has it. Otherwise
    // /home/u/Downloads gives /home/u/Downloads/Vyk, and a failed update ends the start.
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
  commands.windows = window_steps(app);
  commands.drag_files = [&app](const std::string& window,
                               const std::vector<std::filesystem::path>& files) {
    return app.shell->drag_files(window, files);
  };
  if (app.joins.command_handler) {
    auto handler = app.joins.command_handler(commands);
    if (!handler.ok()) return handler.error();
    shell.set_command_handler(std::move(handler).value());
  }

  if (app.joins.start_pipe_server) app.joins.start_pipe_server(app.manager, handle);
  // The detached thread runs its own copy of the function. The start does not wait for it and
  // learns nothing of its outcome.
  if (app.joins.register_native_host) std::thread(app.joins.register_native_host).detach();
  if (app.joins.apply_shell_menu) {
    const Settings settings = manager.settings();
    app.joins.apply_shell_menu(settings.shell_menu, settings.language);
  }
  // Both of this instance's own requests are carried out, the folder first.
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
    // Icons are numbered from 1 and stored from 0, so icon 3 lands in slot 2. One that cannot be
    // loaded leaves an empty string in its slot.
    for (int n = 1; n <= 8; ++n) {
      tray.app_icons[n - 1] = icon_png(assets::AssetStore::embedded(), n).value_or("");
    }
    tray.windows = window_steps(app);
    if (auto built = app.joins.build_tray(tray); !built.ok()) return built.error();
  }

  // Comes after the tray is built, since it updates the tray's icon as well as the windows'.
  apply_app_icon(app);
  shell.fit_main_window();
  return {};
}

void apply_app_icon(RunningApp& app) {
  const std::string png = chosen_icon(app);
  if (png.empty()) return;
  app.shell->set_window_icons(png);
  if (app.joins.apply_tray_icon) app.joins.apply_tray_icon();
}

shell::ShellHooks running_app_hooks(RunningApp& app) {
  shell::ShellHooks hooks;
  // True hides the main window, false lets it close. With the setting on and a tray present, a
  // click on close hides it, but once the shell is quitting the same close goes through. Before
  // the Manager exists the setting counts as on.
  hooks.hide_main_on_close = [&app] {
    // Without a tray there is nothing to bring the window back from: it closes. A panel may come
    // and go while the program runs, so this is asked at each close.
    const bool close_to_tray = app.manager ? app.manager->settings().close_to_tray : true;
    const bool tray = app.joins.tray_available && app.joins.tray_available();
    return close_to_tray && !app.shell->quitting() && tray;
  };
  hooks.window_destroyed = [&app](const std::string& label) {
    if (app.joins.window_closed) app.joins.window_closed(label);
    // Only labels such as "props-12" have a tray icon of their own to remove; the joins before and
    // after this one get the label of every destroyed window.
    if (label.starts_with("props-") && app.joins.remove_window_tray_icon) {
      app.joins.remove_window_tray_icon(label);
    }
    if (app.joins.add_dialog_closed) app.joins.add_dialog_closed(*app.shell->handle(), label);
  };
  hooks.page_loaded = [&app](const std::string& label) {
    if (label == kMainWindow.label && app.joins.main_page_loaded) {
      app.joins.main_page_loaded(*app.shell->handle(), [&app](const std::string& window) {
        return app.shell->find(window) != nullptr;
      });
    }
    // A window opened after the setup missed the pass over all windows in apply_app_icon, so it
    // gets the icon when its page loads.
    const std::string png = chosen_icon(app);
    if (auto* w = app.shell->find(label); w != nullptr && !png.empty()) w->set_icon_png(png);
  };
  hooks.before_exit = [&app] {
    // The services first, so nothing they run reaches a Manager that is shutting down.
    if (app.joins.stop_services) app.joins.stop_services();
    if (app.manager) {
      // The log may be filtered or unread; what is lost is said plainly on standard error too.
      if (const SaveFailures failed = app.manager->shutdown(); failed.any()) {
        fmt::print(stderr, "vyk: {}\n", fmt::format(manager_texts::kLastSaveFailed, failed.text));
      }
    }
  };
  return hooks;
}

}  // namespace vyk::app
