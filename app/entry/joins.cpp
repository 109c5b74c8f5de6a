#include "app/entry/joins.h"

#include <cstdio>

namespace vyk::app {

namespace {

// Browser integration: the native-messaging host loop (host/). Joined by calling
// run_native_host() of the host library here.
int join_run_native_host() {
  std::fputs("vyk: the browser host mode is not part of this build\n", stderr);
  return 1;
}

}  // namespace

Joins production_joins() {
  Joins joins;
  joins.run_native_host = join_run_native_host;
  // Browser integration, joined here at integration:
  // - firefox_extension_id: the identifier the host registration writes into Firefox's manifest;
  // - single_instance: the hand-off over the per-user socket, then the lock file in the data
  //   folder (hand off, else take the lock, else refuse with its text);
  // - start_pipe_server: run_ipc_server with the Manager and the handle;
  // - register_native_host: the manifests, on the thread the entry starts for it;
  // - apply_shell_menu: the file manager's folder entry (set_context_menu on a thread of its own);
  // - download_here: the folder into the waiting browser links, then show the main window.
  // Themes: install_theme (install_theme_and_notify).
  // Tray (app/tray): build_tray, set_tray_icon, remove_window_tray_icon.
  // Commands (app/commands): command_handler, the table of the 39 commands over CommandContext.
  return joins;
}

}  // namespace vyk::app
