#include "app/browser/pending.h"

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

bool Pending::add_folder(std::string dir) {
  ipc::BrowserItem item;
  item.save_dir = std::move(dir);
  std::lock_guard lock(items_mutex_);
  if (items_.size() >= kMaxItems) return false;
  items_.push_back(std::move(item));
  return true;
}

std::vector<ipc::BrowserItem> Pending::take() {
  std::lock_guard lock(items_mutex_);
  return std::exchange(items_, {});
}

std::size_t Pending::size() const {
  std::lock_guard lock(items_mutex_);
  return items_.size();
}

nlohmann::json waiting_item_json(const ipc::BrowserItem& item) {
  const auto or_null = [](const std::optional<std::string>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
  };
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : item.headers) headers.push_back({name, value});
  nlohmann::json j = {{"file_name", or_null(item.file_name)},
                      {"headers", std::move(headers)},
                      {"referrer", or_null(item.referrer)},
                      {"url", item.url}};
  if (item.description) j["description"] = *item.description;
  if (item.save_dir) j["save_dir"] = *item.save_dir;
  return j;
}

CommandResult take_browser_adds(Pending& pending) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : pending.take()) out.push_back(waiting_item_json(item));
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
  if (!pending.add_folder(dir)) {
    log::get(log::kBrowser)->warn(fmt::runtime(kTooManyFoldersText), dir);
    return {};
  }
  app.show_main_window();
  app.emit(std::string(kBrowserAddEvent), nullptr);
  return {};
}

}  // namespace vyk::app::browser
