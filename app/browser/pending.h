#pragma once
// The links and folders that wait for the main window: single links from the browser, which the
// user confirms in an Add dialog each, and folders from the file manager's "download here" entry
// (an item without a link, its folder as save folder). The page takes them with
// `take_browser_adds` when "vyk://browser-add" tells it something arrived, and once when it loads.
//
// Whatever reaches the list is kept until its dialog opens: every request that is answered "ok"
// gets its Add dialog. offer() is the one way in; it decides under the lock whether an item waits,
// and its sender is answered with that decision, so nothing is told "ok" and then dropped. A
// browser link waits only while fewer than ipc::kMaxWaitingLinks items wait (the browser shows its
// own refusal); a folder while fewer than the list's bound do, so folders still get through when
// the browser filled the list. A waiting folder costs its path and little more, so the bound lies
// far above any burst a user's file manager or scripts send (a thousand folders in ten seconds
// have been seen); it only keeps a runaway sender from growing the list without end.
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
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/core/command.h"
#include "engine/core/result.h"
#include "host/ipc/protocol.h"

namespace vyk::app::browser {

class Pending {
 public:
  // Items that may wait at once (not counting those whose dialogs are open).
  static constexpr std::size_t kMaxWaiting = 10'000;
  // Add dialogs the waiting items may hold open at once.
  static constexpr std::size_t kMaxOpenDialogs = 4;
  // The labels of those dialogs' windows begin with this (and go on with a number).
  static constexpr std::string_view kDialogLabelPrefix = "dlg-add-req-";

  // `max_waiting`: the bound on waiting items (a test program sets it lower, so that a burst
  // past it stays short).
  explicit Pending(std::size_t max_waiting = kMaxWaiting);

  // An item handed out: the window its Add dialog opens in, and the item.
  struct Handed {
    std::string window;
    ipc::BrowserItem item;
  };

  enum class Outcome {
    Waits,           // appended
    AlreadyWaiting,  // a folder whose item waits already; nothing appended
    DialogOpen,      // a folder whose Add dialog was handed out: `window` is its label
    Refused,         // nothing appended; `refusal` is the text its sender is answered with
  };
  struct Offered {
    Outcome outcome;
    std::string window;
    std::string refusal;
  };

  // The way in for every item, a link or a folder (an item without a link). Only a Refused
  // outcome leaves the item out; every other one means its Add dialog will open.
  Offered offer(ipc::BrowserItem item);
  // The waiting items, oldest first, as many as there are free dialogs (kMaxOpenDialogs less
  // those handed out and not closed yet); each counts as an open dialog from now on.
  std::vector<Handed> take();
  // The window `label` closed: if it held one of the dialogs, its place is free. True when items
  // wait for it.
  bool dialog_closed(std::string_view label);
  // The main window's page started anew: items its old page was handed but whose dialogs it did
  // not open (those `open` says are not there) never will be by that page. They wait again, first
  // in line, for the new page to take. True when items wait.
  bool forget_unopened(const std::function<bool(const std::string& label)>& open);
  std::size_t size() const;
  // Dialogs handed out and not closed.
  std::size_t open_dialogs() const;

 private:
  struct Dialog {
    std::string window;
    ipc::BrowserItem item;  // kept until the window is known to be there
  };
  static bool is_folder_item(const ipc::BrowserItem& item) { return item.url.empty(); }
  std::string full_refusal(const ipc::BrowserItem& item) const;

  const std::size_t max_waiting_;
  mutable std::mutex items_mutex_;
  std::deque<ipc::BrowserItem> items_;               // guarded by items_mutex_
  std::unordered_set<std::string> waiting_folders_;  // guarded by items_mutex_
  std::vector<Dialog> dialogs_;                      // guarded by items_mutex_
  std::size_t next_dialog_ = 1;                      // guarded by items_mutex_
};

// One waiting item as the page receives it: keys sorted; "description" and "save_dir" only when
// present, "file_name" and "referrer" as null when absent; "window" the label of the window its
// Add dialog opens in.
nlohmann::json waiting_item_json(const Pending::Handed& handed);

// The page command: the items handed out now, as a JSON array. Never fails.
CommandResult take_browser_adds(Pending& pending);

// A folder from the file manager: when `dir` (used exactly as given) is a folder that passes the
// Manager's folder rule (absolute, no control character), it is offered to the list. When it
// waits, the main window comes forward and "vyk://browser-add" goes to every window; when its
// Add dialog is open already that dialog comes forward instead, and when it waits already the
// main window does. Every refusal (not a folder, a folder the rule refuses and the Add dialog
// could only refuse again, a full list) is the error, so the sender hears it; since the file
// manager's entry shows nobody what a second start prints, the main window also comes forward
// with it ("vyk://browser-refused") and it is logged.
Result<void, std::string> download_here(AppHandle& app, Pending& pending, std::string dir);

// The window `label` closed: when it held an Add dialog of the waiting items and more wait, the
// main window is told to take them.
void dialog_window_closed(AppHandle& app, Pending& pending, std::string_view label);

// The main window's page loaded (again); `open` tells which windows are there. Items its old page
// was handed and never opened wait again, and the page is told to take them.
void main_page_loaded(AppHandle& app, Pending& pending,
                      const std::function<bool(const std::string& label)>& open);

}  // namespace vyk::app::browser
