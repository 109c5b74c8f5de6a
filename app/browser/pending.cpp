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

bool Pending::add_link(ipc::BrowserItem item) {
  std::lock_guard lock(items_mutex_);
  if (items_.size() >= ipc::kMaxWaitingLinks) return false;
  items_.push_back(std::move(item));
  return true;
}

Pending::FolderResult Pending::add_folder(std::string dir) {
  std::lock_guard lock(items_mutex_);
  for (const Dialog& d : dialogs_) {
    if (d.folder == dir) return {FolderOutcome::DialogOpen, d.window};
  }
  for (const auto& waiting : items_) {
    if (is_folder_item(waiting) && waiting.save_dir == dir)
      return {FolderOutcome::AlreadyWaiting, {}};
  }
  if (items_.size() >= kMaxItems) return {FolderOutcome::Full, {}};
  ipc::BrowserItem item;
  item.save_dir = std::move(dir);
  items_.push_back(std::move(item));
  return {FolderOutcome::Waits, {}};
}

std::vector<Pending::Handed> Pending::take() {
  std::lock_guard lock(items_mutex_);
  const std::size_t free = kMaxOpenDialogs - std::min(kMaxOpenDialogs, dialogs_.size());
  const std::size_t n = std::min(free, items_.size());
  std::vector<Handed> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ipc::BrowserItem& item = items_[i];
    Dialog dialog{std::string(kDialogLabelPrefix) + std::to_string(next_dialog_++), std::nullopt};
    if (is_folder_item(item)) dialog.folder = item.save_dir;
    out.push_back({dialog.window, std::move(item)});
    dialogs_.push_back(std::move(dialog));
  }
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

bool Pending::dialog_closed(std::string_view label) {
  std::lock_guard lock(items_mutex_);
  const auto gone = std::erase_if(dialogs_, [&](const Dialog& d) { return d.window == label; });
  return gone > 0 && !items_.empty();
}

void Pending::forget_unopened(const std::function<bool(const std::string& label)>& open) {
  std::lock_guard lock(items_mutex_);
  std::erase_if(dialogs_, [&](const Dialog& d) { return !open(d.window); });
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
  if (item.description) j["description"] = *item.description;
  if (item.save_dir) j["save_dir"] = *item.save_dir;
  return j;
}

CommandResult take_browser_adds(Pending& pending) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& handed : pending.take()) out.push_back(waiting_item_json(handed));
  return json_result(out);
}

Result<void, std::string> download_here(AppHandle& app, Pending& pending, std::string dir) {
  if (!check_folder(dir).ok()) {
    // The Add dialog's folder field could not even hold a line break: the user learns why here,
    // not from an Add dialog that fails.
    const std::string refusal = fmt::format(
        fmt::runtime(has_control_character(dir) ? kFolderHoldsControlText : kFolderNotAbsoluteText),
        json::quote_string(dir));
    log::get(log::kBrowser)->warn(fmt::runtime(kDownloadHereText), refusal);
    app.show_main_window();
    app.emit(std::string(kBrowserRefusedEvent), nlohmann::json(refusal));
    return refusal;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    log::get(log::kBrowser)->warn(fmt::runtime(kNotAFolderText), dir);
    return {};
  }
  const auto added = pending.add_folder(dir);
  switch (added.outcome) {
    case Pending::FolderOutcome::Full:
      log::get(log::kBrowser)->warn(fmt::runtime(kTooManyFoldersText), dir);
      return {};
    case Pending::FolderOutcome::DialogOpen:
      app.show_window(added.window);
      return {};
    case Pending::FolderOutcome::AlreadyWaiting:
      app.show_main_window();
      return {};
    case Pending::FolderOutcome::Waits:
      app.show_main_window();
      app.emit(std::string(kBrowserAddEvent), nullptr);
      return {};
  }
  return {};
}

void dialog_window_closed(AppHandle& app, Pending& pending, std::string_view label) {
  if (!label.starts_with(Pending::kDialogLabelPrefix)) return;
  if (pending.dialog_closed(label)) app.emit(std::string(kBrowserAddEvent), nullptr);
}

}  // namespace vyk::app::browser
