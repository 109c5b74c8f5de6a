#include "app/entry/program.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/assets/asset_store.h"
#include "app/context/app_context.h"
#include "app/entry/launch_arguments.h"
#include "app/entry/setup.h"
#include "app/shell/script_engine.h"
#include "app/shell/shell.h"
#include "engine/core/log.h"
#include "host/ipc/instance.h"
#include "host/native/native_host.h"
#include "platform/env.h"
#include "platform/known_folders.h"
#include "platform/memory.h"
#include "platform/open_files.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace vyk::app {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Started by the browser's host: the host's report of our start (standard error as it gave it to
// us), which fail_start also writes to; -1 otherwise, and once the start is done. Main thread.
int g_start_report = -1;

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (g_start_report >= 0) {
    // The host may have stopped reading; that must not turn this exit into a signal's.
    platform::ignore_sigpipe();
    platform::write_line(g_start_report, message);
  }
  platform::check_for_leaks_before_exit();
  _exit(kFailedStartStatus);
}

// The pages and the fixed description are ready before any window exists: the embedded table
// is read once (on a thread with a large stack, as the application context is built) and must
// hold the page every window loads.
void* build_app_context(void* error_out) {
  const auto& store = assets::AssetStore::embedded();
  const assets::Asset* index = store.find("/index.html");
  if (index == nullptr || !assets::AssetStore::unpack(*index)) {
    *static_cast<std::string*>(error_out) = "the embedded pages hold no readable index page";
  }
  return nullptr;
}

void build_context_on_its_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  std::string error;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &build_app_context, &error);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  if (!error.empty()) fail_start("creating the application context failed: " + error);
}

[[noreturn]] void run(const std::vector<std::string>& args, const Joins& joins) {
  // A long request on the socket, a large state file: their memory goes back once they are done.
  platform::return_large_blocks_to_the_system();
  // Hundreds of downloads at once need more descriptors than a session's usual soft limit.
  platform::raise_open_file_limit();
  // Read (and removed, so that no program we start inherits it) before any thread runs.
  const bool started_by_host = platform::take_env_flag(host::kStartReportVariable);
  shell::prepare_script_engine();
  LaunchArguments launch;
  launch.add_here = find_add_here_dir(args);
  launch.theme = find_theme_argument(args);
  // Paths that need no current folder, whether this start hands them to the running instance
  // (which has a folder of its own) or becomes it.
  if (launch.add_here) launch.add_here = ipc::absolute_path_text(*launch.add_here);
  if (launch.theme) launch.theme = ipc::absolute_path_text(*launch.theme);

  const auto data_dir = platform::app_data_dir();
  // Kept until the process ends; the Manager shares it.
  std::shared_ptr<platform::FolderLock> folder_lock;
  if (joins.single_instance) {
    InstanceDecision decision =
        joins.single_instance(ipc::hand_off_request(launch.add_here, launch.theme), data_dir);
    if (decision.outcome == InstanceDecision::Outcome::HandedOver) {
      platform::check_for_leaks_before_exit();
      _exit(0);
    }
    if (decision.outcome == InstanceDecision::Outcome::Refused ||
        decision.outcome == InstanceDecision::Outcome::Declined) {
      std::fprintf(stderr, "%s\n", decision.message.c_str());
      std::fflush(stderr);
      platform::check_for_leaks_before_exit();
      _exit(1);
    }
    folder_lock = std::move(decision.lock);
  }

  // The running instance keeps nothing on the host's standard error: the host reads it only
  // while the start may fail, and WebKit's processes, started with ours, would write to it long
  // after (and die of a broken pipe). Only the reason of a failed start goes to the host.
  if (started_by_host) g_start_report = platform::set_aside_standard_error();

  // From here on SIGINT and SIGTERM take the orderly exit: they are caught before any window can
  // show (a signal that came before the event loop watches them would end the process unsaved).
  const int termination_signals = platform::termination_signal_pipe();

  log::init();
  build_context_on_its_thread();

  shell::ShellOptions options;
  options.data_dir = data_dir;
  options.termination_signals = termination_signals;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kAutomationOption) options.automation = true;
  }
  auto shell = shell::Shell::create(options);
  if (!shell.ok()) {
    fail_start("error while building " + std::string(kProductName) + ": " + shell.error());
  }

  // Lives until the process ends; the hooks and the handle's work refer to it.
  static RunningApp app;
  app.shell = shell.value().get();
  app.joins = joins;
  app.folder_lock = std::move(folder_lock);
  app.shell->set_hooks(running_app_hooks(app));
  app.shell->run([launch] {
    if (auto opened = app.shell->open_main_window(); !opened.ok()) fail_start(opened.error());
    if (auto setup = setup_app(app, launch); !setup.ok()) fail_start(setup.error());
    platform::close_fd(g_start_report);
  });
}

}  // namespace

int program_entry(int argc, char** argv, const Joins& joins) {
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_host_mode_argument(args[i], joins.firefox_extension_id)) {
      return joins.run_native_host ? joins.run_native_host() : 1;
    }
  }
  run(args, joins);
}

}  // namespace vyk::app
