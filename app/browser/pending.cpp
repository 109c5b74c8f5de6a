/*
 * Queues links and folders until a dialog window is free for them. offer appends an item or says
 * why not, take moves items from the front into dialog places, and dialog_closed and
 * forget_unopened free those places again. The queue, the set of waiting folders and the list of
 * dialogs change together under items_mutex_. The free functions below turn the results into
 * window calls and into the event that prompts the page to call for items.
 */
#include "app/browser/pending.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "app/browser/browser_texts.h"
#include "engine/core/json_write.h"
#include "engine/core/log.h"
#include "engine/manager/path_rules.h"
#include "engine/transfer/file_names.h"

namespace vyk::app::browser {

Pending::Pending(std::size_t max_waiting) : max_waiting_(max_waiting) {}

// Reads save_dir, so offer must call it before the item is moved into the queue.
std::string Pending::full_refusal(const ipc::BrowserItem& item) const {
  if (!is_folder_item(item)) return std::string(ipc::text::kTooManyWaiting);
  return fmt::format(fmt::runtime(kTooManyWaitingText), json::quote_string(*item.save_dir),
                     max_waiting_);
}

Pending::Offered Pending::offer(ipc::BrowserItem item) {
  std::lock_guard lock(items_mutex_);
  const bool folder = is_folder_item(item);
  if (folder) {
    // Folders alone are checked for duplicates; the same link offered twice waits twice. Open
    // dialogs come first because their window label lets the caller raise that window.
    for (const Dialog& d : dialogs_) {
      if (is_folder_item(d.item) && d.item.save_dir == item.save_dir)
        return {Outcome::DialogOpen, d.window, {}};
    }
    if (waiting_folders_.contains(item.save_dir.value_or(""))) {
      return {Outcome::AlreadyWaiting, {}, {}};
    }
  }
  // Links and folders count towards one size but meet different bounds. If max_waiting_ were 5 and
  // kMaxWaitingLinks 3, three waiting items would refuse a link and still let a folder in.
  const std::size_t bound = folder ? max_waiting_ : std::min(max_waiting_, ipc::kMaxWaitingLinks);
  if (items_.size() >= bound) return {Outcome::Refused, {}, full_refusal(item)};
  // Must precede the move below, which takes save_dir away.
  if (folder) waiting_folders_.insert(item.save_dir.value_or(""));
  items_.push_back(std::move(item));
  return {Outcome::Waits, {}, {}};
}

std::vector<Pending::Handed> Pending::take() {
  std::lock_guard lock(items_mutex_);
  // The inner min keeps the unsigned subtraction from wrapping. With a limit of 4, 3 dialogs open
  // and 5 items waiting, free is 1 and one item is handed out.
  const std::size_t free = kMaxOpenDialogs - std::min(kMaxOpenDialogs, dialogs_.size());
  const std::size_t n = std::min(free, items_.size());
  std::vector<Handed> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ipc::BrowserItem item = std::move(items_.front());
    items_.pop_front();
    // The folder passes from the waiting set to dialogs_ under one lock, so a concurrent offer
    // finds it in one or the other.
    if (is_folder_item(item)) waiting_folders_.erase(item.save_dir.value_or(""));
    // Numbers are not reused, so a late close report for an old label cannot free a newer dialog's
    // place.
    std::string window = std::string(kDialogLabelPrefix) + std::to_string(next_dialog_++);
    out.push_back({window, item});
    dialogs_.push_back({std::move(window), std::move(item)});
  }
  return out;
}

bool Pending::dialog_closed(std::string_view label) {
  std::lock_guard lock(items_mutex_);
  // A repeated or unknown label removes nothing and yields false, so the caller announces nothing.
  const auto gone = std::erase_if(dialogs_, [&](const Dialog& d) { return d.window == label; });
  return gone > 0 && !items_.empty();
}

bool Pending::forget_unopened(const std::function<bool(const std::string& label)>& open) {
  std::lock_guard lock(items_mutex_);
  // Back to the front in the order they were handed out, ahead of everything that came later.
  // They may push the list past its bound: they were taken in already.
  std::vector<Dialog> kept;
  std::vector<ipc::BrowserItem> unopened;
  for (Dialog& d : dialogs_) {
    // The callback runs with items_mutex_ held, so it must not wait for a thread that is calling
    // into this object.
    if (open(d.window)) {
      kept.push_back(std::move(d));
    } else {
      unopened.push_back(std::move(d.item));
    }
  }
  dialogs_ = std::move(kept);
  // Walking backwards keeps the order: with A and B unopened and C waiting, B goes to the front,
  // then A, giving A, B, C.
  for (auto it = unopened.rbegin(); it != unopened.rend(); ++it) {
    if (is_folder_item(*it)) waiting_folders_.insert(it->save_dir.value_or(""));
    items_.push_front(std::move(*it));
  }
  // Also true when nothing was put back but items were waiting before.
  return !items_.empty();
}

std::size_t Pending::size() const {
  std::lock_guard lock(items_mutex_);
  return items_.size();
}

std::size_t Pending::open_dialogs() const {
  std::lock_guard lock(items_mutex_);
  return dialogs_.size();
}

nlohmann::json waiting_item_json(const Pending::Handed& handed) {
  const ipc::BrowserItem& item = handed.item;
  const auto or_null = [](const std::optional<std::string>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
  };
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : item.headers) headers.push_back({name, value});
  nlohmann::json j = {{"file_name", or_null(item.file_name)},
                      {"headers", std::move(headers)},
                      {"referrer", or_null(item.referrer)},
                      {"url", item.url},
                      {"window", handed.window}};
  // These keys are left out when unset, whereas file_name and referrer are written as null.
  if (item.description) j["description"] = *item.description;
  if (item.save_dir) j["save_dir"] = *item.save_dir;
  return j;
}

CommandResult take_browser_adds(Pending& pending) {
  // Starts as an array so that an empty take gives [] and not null. The call uses up what it
  // returns: the items now hold dialog places.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& handed : pending.take()) out.push_back(waiting_item_json(handed));
  return json_result(out);
}

namespace {

// The user hears a refusal in the main window as well as the sender: the file manager's entry
// shows nobody what a second start prints.
Result<void, std::string> refuse(AppHandle& app, std::string refusal) {
  app.show_main_window();
  app.emit(std::string(kBrowserRefusedEvent), nlohmann::json(refusal));
  return refusal;
}

}  // namespace

Result<void, std::string> download_here(AppHandle& app, Pending& pending, std::string dir) {
  if (!check_folder(dir).ok()) {
    // The Add dialog's folder field could not even hold a line break: the user learns why here,
    // not from an Add dialog that fails.
    std::string refusal = fmt::format(
        fmt::runtime(has_control_character(dir) ? kFolderHoldsControlText : kFolderNotAbsoluteText),
        json::quote_string(dir));
    log::get(log::kBrowser)->warn(fmt::runtime(kDownloadHereText), refusal);
    return refuse(app, std::move(refusal));
  }
  std::error_code ec;
  // With ec given, a failed lookup returns false instead of throwing, so an unreadable path is
  // refused like a missing one.
  if (!std::filesystem::is_directory(dir, ec)) {
    log::get(log::kBrowser)->warn(fmt::runtime(kNotAFolderText), dir);
    return refuse(app, fmt::format(fmt::runtime(kNoSuchFolderText), json::quote_string(dir)));
  }
  ipc::BrowserItem item;
  item.save_dir = std::move(dir);
  auto offered = pending.offer(std::move(item));
  switch (offered.outcome) {
    case Pending::Outcome::Refused:
      log::get(log::kBrowser)->warn(fmt::runtime(kDownloadHereText), offered.refusal);
      return refuse(app, std::move(offered.refusal));
    case Pending::Outcome::DialogOpen:
      app.show_window(offered.window);
      return {};
    case Pending::Outcome::AlreadyWaiting:
      app.show_main_window();
      return {};
    case Pending::Outcome::Waits:
      app.show_main_window();
      // Sent even when the dialog places are all taken: take then returns nothing, and
      // dialog_window_closed sends the event again once a place is free.
      app.emit(std::string(kBrowserAddEvent), nullptr);
      return {};
  }
  return {};
}

void dialog_window_closed(AppHandle& app, Pending& pending, std::string_view label) {
  // Other windows' labels are ignored here, so this can be called for whichever window closes.
  if (!label.starts_with(Pending::kDialogLabelPrefix)) return;
  if (pending.dialog_closed(label)) app.emit(std::string(kBrowserAddEvent), nullptr);
}

// Dialogs for which open returns false lose their places and their items are queued again under
// new labels at the next take; those still open keep theirs.
void main_page_loaded(AppHandle& app, Pending& pending,
                      const std::function<bool(const std::string& label)>& open) {
  // The page may have asked for the items before its load was reported, when the places were
  // still held by the dialogs its old page never opened.
  if (pending.forget_unopened(open)) app.emit(std::string(kBrowserAddEvent), nullptr);
}

}  // namespace vyk::app::browser
