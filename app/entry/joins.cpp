// The program's joins: the browser integration (host mode, single instance, pipe server, host
// registration, folder entry, download here), the themes, the tray and the one command table.
//
// The services share one `Parts`, held by every join's closure; the entry keeps its joins for the
// process's life, so the tray and the table last as long as the process.
// Threading is that of joins.h: all on the main thread except where a thread is started here
// (the pipe server, the host registration), and the drag, which the shell carries.

#include "app/entry/joins.h"

#include <chrono>
#include <thread>

#include "app/browser/ipc_server.h"
#include "app/browser/pending.h"
#include "app/browser/shell_menu.h"
#include "app/commands/program_commands.h"
#include "app/commands/program_table.h"
#include "app/services/speed_test_command.h"
#include "app/themes/install_theme.h"
#include "app/themes/theme_cache.h"
#include "app/tray/tray.h"
#include "engine/core/cancellation.h"
#include "host/extension_ids.h"
#include "host/ipc/instance.h"
#include "host/native/native_host.h"
#include "host/register/register.h"

namespace vyk::app {

namespace {

// How long the exit path lets running commands answer before the Manager shuts down.
constexpr std::chrono::seconds kCommandsStopTime{2};

// The name `cmake --install` gives the application icon, for a panel that shows themed icons.
constexpr const char* kInstalledIconName = "com.veltrix.vyk";

struct Parts {
  std::shared_ptr<vyk::themes::Themes> themes = themes::make_theme_cache();
  std::shared_ptr<browser::Pending> pending = std::make_shared<browser::Pending>();
  std::shared_ptr<SpeedTest> speed_test = std::make_shared<SpeedTest>();

  // Main thread only.
  std::shared_ptr<AppHandle> tray_app;  // the Tray keeps a reference to it
  std::unique_ptr<tray::Tray> tray;
  std::shared_ptr<CommandTable> table;

  // The pipe server's thread and its stop; started once, joined on the exit path.
  CancellationToken pipe_stop;
  std::thread pipe_server;
};

InstanceDecision decide(const nlohmann::json& request,
                        const std::optional<std::filesystem::path>& data_dir) {
  // Without a data folder there is no lock to take; the setup says why the start cannot go on.
  if (!data_dir) return {};
  auto decision = ipc::decide_instance(request, *data_dir);
  switch (decision.outcome) {
    case ipc::InstanceOutcome::HandedOver:
      return {InstanceDecision::Outcome::HandedOver, {}, {}};
    case ipc::InstanceOutcome::Declined:
      return {InstanceDecision::Outcome::Declined, std::move(decision.message), {}};
    case ipc::InstanceOutcome::Refused:
      return {InstanceDecision::Outcome::Refused, std::move(decision.message), {}};
    case ipc::InstanceOutcome::Run:
      break;
  }
  if (!decision.lock.held()) return {};
  return {InstanceDecision::Outcome::Run,
          {},
          std::make_shared<platform::FolderLock>(std::move(decision.lock))};
}

void start_pipe_server(Parts& parts, std::shared_ptr<Manager> manager,
                       std::shared_ptr<AppHandle> app) {
  // One theme install at a time, in the order the pipe asked for them.
  auto installs = std::make_shared<themes::PipeThemeInstalls>(
      themes::ThemeInstallContext{app, parts.themes, [manager] { return manager; }});
  browser::BrowserContext ctx;
  ctx.app = std::move(app);
  ctx.manager = std::move(manager);
  ctx.pending = parts.pending;
  ctx.install_theme = [installs](std::string path) { return installs->submit(std::move(path)); };
  parts.pipe_server = std::thread(
      [ctx = std::move(ctx), stop = parts.pipe_stop] { browser::run_ipc_server(ctx, stop); });
}

Result<CommandHandler, std::string> command_handler(const std::shared_ptr<Parts>& parts,
                                                    const CommandContext& context) {
  ProgramParts program;
  program.manager = context.manager;
  program.app = context.app;
  program.hooks.apply_shell_menu = [](bool enabled, std::string language) {
    browser::apply_shell_menu(enabled, language);
  };
  program.hooks.refresh_tray_menu = [parts] {
    if (parts->tray) parts->tray->refresh_menu();
  };
  program.hooks.apply_app_icon = context.apply_app_icon;
  program.themes = parts->themes;
  program.pending = parts->pending;
  program.speed_test = parts->speed_test;
  program.tray = [parts] { return parts->tray.get(); };
  program.drag = context.drag_files;

  parts->table = std::make_shared<CommandTable>();
  register_program_commands(*parts->table, program);
  if (auto problems = check_program_commands(*parts->table); !problems.empty()) {
    std::string text = "the command table is not the program's:";
    for (const auto& p : problems) text += " " + p + ";";
    text.pop_back();
    return text;
  }
  return parts->table->handler();
}

Result<void, std::string> build_tray(Parts& parts, const TrayContext& context) {
  tray::TrayOptions options;
  options.manager = context.manager;
  options.app_icons = context.app_icons;
  options.fallback_icon_name = kInstalledIconName;
  options.windows.show_window = context.windows.show_window;
  options.windows.hide_window = context.windows.hide_window;
  parts.tray_app = context.app;
  auto tray = tray::Tray::create(*parts.tray_app, std::move(options));
  if (!tray.ok()) return std::move(tray).error();
  parts.tray = std::move(tray).value();
  return {};
}

void stop_services(Parts& parts) {
  // First the socket, so a start that comes now waits for the lock instead of handing its
  // request to an instance that is going.
  parts.pipe_stop.cancel();
  if (parts.pipe_server.joinable()) parts.pipe_server.join();
  // A speed test would hold its task for up to its whole length.
  parts.speed_test->cancel();
  if (parts.table) parts.table->stop(std::chrono::steady_clock::now() + kCommandsStopTime);
}

}  // namespace

Joins production_joins(std::optional<std::size_t> max_waiting) {
  auto parts = std::make_shared<Parts>();
  if (max_waiting) parts->pending = std::make_shared<browser::Pending>(*max_waiting);
  Joins joins;
  joins.firefox_extension_id = std::string(host::kFirefoxExtensionId);
  joins.run_native_host = [] { return host::run_native_host(); };
  joins.single_instance = [](const nlohmann::json& request,
                             const std::optional<std::filesystem::path>& data_dir) {
    return decide(request, data_dir);
  };
  joins.start_pipe_server = [parts](std::shared_ptr<Manager> manager,
                                    std::shared_ptr<AppHandle> app) {
    start_pipe_server(*parts, std::move(manager), std::move(app));
  };
  joins.register_native_host = [] { host::register_native_host(); };
  joins.apply_shell_menu = [](bool enabled, const std::string& language) {
    browser::apply_shell_menu(enabled, language);
  };
  joins.download_here = [parts](std::shared_ptr<AppHandle> app, std::shared_ptr<Manager>,
                                const std::string& dir) {
    // A refused folder has been shown to the user and logged; nobody else asks.
    (void)browser::download_here(*app, *parts->pending, dir);
  };
  joins.install_theme = [parts](std::shared_ptr<AppHandle> app, std::shared_ptr<Manager> manager,
                                const std::string& path) {
    themes::install_theme_and_notify(*app, *parts->themes, manager, path);
  };
  joins.build_tray = [parts](const TrayContext& context) { return build_tray(*parts, context); };
  joins.tray_available = [parts] { return parts->tray && parts->tray->available(); };
  joins.apply_tray_icon = [parts] {
    if (parts->tray) parts->tray->apply_app_icon();
  };
  joins.remove_window_tray_icon = [parts](const std::string& label) {
    if (parts->tray) parts->tray->remove_widget_icon(label);
  };
  joins.add_dialog_closed = [parts](AppHandle& app, const std::string& label) {
    browser::dialog_window_closed(app, *parts->pending, label);
  };
  joins.main_page_loaded = [parts](AppHandle& app,
                                   const std::function<bool(const std::string&)>& open) {
    browser::main_page_loaded(app, *parts->pending, open);
  };
  joins.command_handler = [parts](const CommandContext& context) {
    return command_handler(parts, context);
  };
  joins.window_closed = [parts](const std::string& label) {
    if (parts->table) parts->table->window_closed(label);
  };
  joins.stop_services = [parts] { stop_services(*parts); };
  return joins;
}

}  // namespace vyk::app
