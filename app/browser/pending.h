#pragma once
// The links and folders that wait for the main window: single links from the browser, which the
// user confirms in an Add dialog each, and folders from the file manager's "download here" entry
// (an item without a link, its folder as save folder). The page takes them with
// `take_browser_adds` when "vyk://browser-add" tells it something arrived, and once when it loads.
//
// Bounded: a browser link waits only while fewer than 100 items wait; a folder while fewer than
// 200 do, so folders still get through when the browser filled the list, yet a flood of either
// cannot grow it without end.
//
// Each item handed out becomes an Add dialog window whose label is chosen here, so this list knows
// which dialogs its items hold open. Every dialog is a page of its own in the page process (tens
// of megabytes each): a burst of requests from any program of the user once opened fifty of them
// and took the page process to gigabytes. So at most kMaxOpenDialogs of them are open at once;
// the other items wait here until one closes, and a folder whose dialog is open or waiting does
// not get a second one.
//
// Threading: the socket's connection threads, the setup step, the command's task and the main
// loop (windows closing) reach the list through its lock, held only to change it or copy out of
// it.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/core/command.h"
#include "engine/core/result.h"
#include "host/ipc/protocol.h"

namespace vyk::app::browser {

class Pending {
 public:
  static constexpr std::size_t kMaxItems = 2 * ipc::kMaxWaitingLinks;
  // Add dialogs the waiting items may hold open at once.
  static constexpr std::size_t kMaxOpenDialogs = 4;
  // The labels of those dialogs' windows begin with this (and go on with a number).
  static constexpr std::string_view kDialogLabelPrefix = "dlg-add-req-";

  // An item handed out: the window its Add dialog opens in, and the item.
  struct Handed {
    std::string window;
    ipc::BrowserItem item;
  };

  enum class FolderOutcome {
    Waits,           // appended
    AlreadyWaiting,  // an item of the same folder waits already; nothing appended
    DialogOpen,      // the folder's Add dialog was handed out: `window` is its label
    Full,            // kMaxItems items wait; nothing appended
  };
  struct FolderResult {
    FolderOutcome outcome;
    std::string window;
  };

  // False, changing nothing, when ipc::kMaxWaitingLinks items wait already.
  bool add_link(ipc::BrowserItem item);
  FolderResult add_folder(std::string dir);
  // The waiting items, oldest first, as many as there are free dialogs (kMaxOpenDialogs less
  // those handed out and not closed yet); each counts as an open dialog from now on.
  std::vector<Handed> take();
  // The window `label` closed: if it held one of the dialogs, its place is free. True when items
  // wait for it.
  bool dialog_closed(std::string_view label);
  // The main window's page started anew: dialogs its old page was handed but did not open (those
  // `open` says are not there) never will be.
  void forget_unopened(const std::function<bool(const std::string& label)>& open);
  std::size_t size() const;
  // Dialogs handed out and not closed.
  std::size_t open_dialogs() const;

 private:
  struct Dialog {
    std::string window;
    std::optional<std::string> folder;  // for an item without a link
  };
  static bool is_folder_item(const ipc::BrowserItem& item) { return item.url.empty(); }

  mutable std::mutex items_mutex_;
  std::vector<ipc::BrowserItem> items_;  // guarded by items_mutex_
  std::vector<Dialog> dialogs_;          // guarded by items_mutex_
  std::size_t next_dialog_ = 1;          // guarded by items_mutex_
};

// One waiting item as the page receives it: keys sorted; "description" and "save_dir" only when
// present, "file_name" and "referrer" as null when absent; "window" the label of the window its
// Add dialog opens in.
nlohmann::json waiting_item_json(const Pending::Handed& handed);

// The page command: the items handed out now, as a JSON array. Never fails.
CommandResult take_browser_adds(Pending& pending);

// A folder from the file manager: when `dir` (used exactly as given) is a folder that passes the
// Manager's folder rule (absolute, no control character), it waits as an item, the main window
// comes forward and "vyk://browser-add" goes to every window; when the folder's Add dialog is
// open already that dialog comes forward instead, and when the folder waits already the main
// window does. A folder the rule refuses would only be refused again when the Add dialog adds to
// it: the refusal's text is logged, the main window comes forward with it
// ("vyk://browser-refused") and it is the error. Anything else that is not a folder is logged,
// and nothing else happens.
Result<void, std::string> download_here(AppHandle& app, Pending& pending, std::string dir);

// The window `label` closed: when it held an Add dialog of the waiting items and more wait, the
// main window is told to take them.
void dialog_window_closed(AppHandle& app, Pending& pending, std::string_view label);

}  // namespace vyk::app::browser
