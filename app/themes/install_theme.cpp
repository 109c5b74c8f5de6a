/*
 * Installs a theme file, selects it in the settings and reports the outcome through app events.
 * PipeThemeInstalls runs such installs one after another: submit queues a path and starts a
 * detached thread if none is running, and run takes paths in order until the queue is empty, then
 * ends. Both work on one shared State, whose mutex guards the queue and the running flag.
 */
#include "app/themes/install_theme.h"

#include <system_error>
#include <thread>
#include <utility>

#include "engine/core/log.h"

namespace vyk::app::themes {

void install_theme_and_notify(AppHandle& app, vyk::themes::Themes& themes,
                              const std::shared_ptr<Manager>& manager, const std::string& path) {
  app.show_main_window();
  auto installed = themes.install(path);
  if (!installed.ok()) {
    log::get(log::kThemes)->warn("theme: install failed: {}", installed.error());
    app.emit(std::string(kThemeErrorEvent), installed.error());
    return;
  }
  const auto& manifest = installed.value().manifest;
  // Without a manager the theme is installed but not selected; a failed save is only logged. Both
  // events below go out either way.
  if (manager) {
    Settings settings = manager->settings();
    settings.ui_theme = manifest.id;
    auto updated = manager->update_settings(std::move(settings));
    if (!updated.ok()) {
      log::get(log::kThemes)
          ->warn("theme: could not save settings: {}", updated.error().to_string());
    }
  }
  app.emit(std::string(kThemeInstalledEvent),
           {{"id", manifest.id}, {"name", manifest.name}, {"name_fa", manifest.name_fa}});
  app.emit(std::string(kSettingsChangedEvent), nullptr);
}

struct PipeThemeInstalls::State {
  ThemeInstallContext context;
  std::size_t max_waiting = 0;

  std::mutex mutex;  // guards the three below
  std::condition_variable idle;
  std::deque<std::string> waiting;
  bool running = false;  // an install thread exists
};

void PipeThemeInstalls::refuse(State& state, const std::string& text) {
  log::get(log::kThemes)->warn("theme: install failed: {}", text);
  state.context.app->emit(std::string(kThemeErrorEvent), text);
}

PipeThemeInstalls::PipeThemeInstalls(ThemeInstallContext context, std::size_t max_waiting)
    : state_(std::make_shared<State>()) {
  state_->context = std::move(context);
  state_->max_waiting = max_waiting;
}

Result<void, std::string> PipeThemeInstalls::submit(std::string path) {
  bool accepted = false;
  bool start_thread = false;
  {
    std::lock_guard lock(state_->mutex);
    // The limit counts queued paths, not the one being installed: with max_waiting 2, two can wait
    // behind a running install and the next is refused. With no thread running, a path is accepted
    // whatever the limit.
    if (!state_->running || state_->waiting.size() < state_->max_waiting) {
      state_->waiting.push_back(std::move(path));
      accepted = true;
      start_thread = !std::exchange(state_->running, true);
    }
  }
  if (!accepted) {
    refuse(*state_, std::string(kTooManyInstallsText));
    return std::string(kTooManyInstallsText);
  }
  if (!start_thread) return {};
  try {
    // The thread holds its own reference to the state, so the queue and mutex last until it ends.
    std::thread(run, state_).detach();
  } catch (const std::system_error& e) {
    // No thread for the installs: every waiting one (only this one, as no thread ran) fails the
    // way an install would.
    std::deque<std::string> dropped;
    {
      std::lock_guard lock(state_->mutex);
      dropped.swap(state_->waiting);
      state_->running = false;
      state_->idle.notify_all();
    }
    for (std::size_t i = 0; i < dropped.size(); ++i) refuse(*state_, e.what());
    return std::string(e.what());
  }
  return {};
}

void PipeThemeInstalls::run(std::shared_ptr<State> state) {
  while (true) {
    std::string path;
    {
      std::lock_guard lock(state->mutex);
      // Checked and cleared under one lock, so a path submitted at this moment is either found
      // here or starts a new thread.
      if (state->waiting.empty()) {
        state->running = false;
        state->idle.notify_all();
        return;
      }
      path = std::move(state->waiting.front());
      state->waiting.pop_front();
    }
    // Runs unlocked, so submit can queue more paths meanwhile.
    install_theme_and_notify(*state->context.app, *state->context.themes,
                             state->context.manager ? state->context.manager() : nullptr, path);
  }
}

void PipeThemeInstalls::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return !state_->running; });
}

}  // namespace vyk::app::themes
