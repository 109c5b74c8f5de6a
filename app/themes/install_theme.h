#pragma once
// Installing a theme that reaches the running application from outside its pages: a ".vyk" file
// named on the command line, or handed over by a second start or the browser integration as an
// "install_theme" request on the pipe. The installed theme becomes the chosen one (`ui_theme`)
// and every open page hears the outcome:
//
//   success  "vyk://theme-installed" {"id", "name", "name_fa"}, then "vyk://settings-changed"
//            (null), so each page drops its cached sheet for the id before it reloads the
//            settings that select it
//   failure  "vyk://theme-error" with the message; the settings stay as they are
//
// The main window comes forward first, whatever the outcome. Warnings go to vyk_lib::themes.
//
// Threading: install_theme_and_notify blocks its caller (start-up calls it on the main thread and
// waits). The pipe hands its requests to PipeThemeInstalls, which runs them on a thread of its own
// one at a time, so a burst of requests never installs several packages at once or piles up
// threads. No lock is held while events are sent.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/app_handle.h"
#include "engine/core/result.h"
#include "engine/manager/manager.h"
#include "engine/themes/theme_store.h"

namespace vyk::app::themes {

inline constexpr std::string_view kThemeInstalledEvent = "vyk://theme-installed";
inline constexpr std::string_view kSettingsChangedEvent = "vyk://settings-changed";
inline constexpr std::string_view kThemeErrorEvent = "vyk://theme-error";
// The install refused when too many wait behind the running one.
inline constexpr std::string_view kTooManyInstallsText = "too many theme installs are waiting";

// `manager` may be null (none registered yet): the theme is then installed and announced, and the
// settings are left alone.
void install_theme_and_notify(AppHandle& app, vyk::themes::Themes& themes,
                              const std::shared_ptr<Manager>& manager, const std::string& path);

// What the pipe's installs run with. `manager` is asked at each install.
struct ThemeInstallContext {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<vyk::themes::Themes> themes;
  std::function<std::shared_ptr<Manager>()> manager;
};

class PipeThemeInstalls {
 public:
  explicit PipeThemeInstalls(ThemeInstallContext context, std::size_t max_waiting = 8);
  PipeThemeInstalls(const PipeThemeInstalls&) = delete;
  PipeThemeInstalls& operator=(const PipeThemeInstalls&) = delete;

  // Hands the install over and returns at once (the pipe answers before the install begins).
  // When `max_waiting` installs already wait (or no thread can run them), this one is refused
  // before anyone is answered: a warning, "vyk://theme-error" with the text for the pages, and
  // the text as the error for the sender.
  Result<void, std::string> submit(std::string path);

  // Waits until every install handed over has finished (tests, orderly exit).
  void wait_idle();

 private:
  struct State;
  static void run(std::shared_ptr<State> state);
  static void refuse(State& state, const std::string& text);

  // Shared with the install thread, which may outlive this object.
  std::shared_ptr<State> state_;
};

}  // namespace vyk::app::themes
