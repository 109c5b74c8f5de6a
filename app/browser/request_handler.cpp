#include "app/browser/request_handler.h"

#include <array>
#include <filesystem>
#include <type_traits>

#include <fmt/format.h>

#include "app/browser/browser_texts.h"
#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/path_rules.h"
#include "engine/transfer/save_folder.h"

namespace vyk::app::browser {
namespace fs = std::filesystem;

namespace {

nlohmann::json settings_reply(Manager& manager) {
  const Settings s = manager.settings();
  nlohmann::json categories = nlohmann::json::array();
  for (const auto& c : s.categories) categories.push_back(c.name);
  return {{"browser_panel", s.browser_panel},
          {"categories", std::move(categories)},
          {"download_dir", s.download_dir},
          {"ok", true},
          {"running", true}};
}

nlohmann::json add_link(const BrowserContext& ctx, ipc::BrowserItem item) {
  item = normalize(std::move(item), std::nullopt);
  if (!item.url.starts_with("http://") && !item.url.starts_with("https://")) {
    return ipc::error_reply(ipc::text::kOnlyHttp);
  }
  log::get(log::kBrowser)->info(fmt::runtime(kLinkFromBrowserText), item.url);
  auto offered = ctx.pending->offer(std::move(item));
  if (offered.outcome == Pending::Outcome::Refused) return ipc::error_reply(offered.refusal);
  ctx.app->show_main_window();
  ctx.app->emit(std::string(kBrowserAddEvent), nullptr);
  return ipc::ok_reply();
}

// A batch's save folder must name one place on its own: the Manager's rule for every folder
// (absolute, no control character), checked before the folder is created here, and no ".." that
// could walk out of wherever the browser side meant it to be.
bool usable_folder_text(const std::string& text) {
  if (!check_folder(text).ok()) return false;
  for (const auto& part : fs::path(text)) {
    if (part == "..") return false;
  }
  return true;
}

// A batch's turn: out of the server's places first, then the batches' one at a time.
class BatchTurn {
 public:
  explicit BatchTurn(const BrowserContext& ctx)
      : ctx_(ctx), entered_(ctx.enter_batch && ctx.enter_batch()), turn_(*ctx.batch_turn) {}
  ~BatchTurn() {
    turn_.unlock();
    if (entered_) ctx_.leave_batch();
  }
  BatchTurn(const BatchTurn&) = delete;
  BatchTurn& operator=(const BatchTurn&) = delete;

 private:
  const BrowserContext& ctx_;
  const bool entered_;
  std::unique_lock<std::mutex> turn_;
};

nlohmann::json add_batch(const BrowserContext& ctx, ipc::BatchRequest batch) {
  if (batch.items.size() > ipc::kMaxBatchLinks) {
    return ipc::error_reply(
        fmt::format(fmt::runtime(ipc::text::kBatchTooLarge), ipc::kMaxBatchLinks));
  }
  std::optional<std::string> save_dir;
  if (batch.save_dir) {
    std::string trimmed(trim_unicode_whitespace(*batch.save_dir));
    if (!trimmed.empty()) save_dir = std::move(trimmed);
  }
  if (save_dir) {
    // Made as a download's folders are: below the download folder never through a link or into a
    // folder that another user planted there.
    if (!usable_folder_text(*save_dir) ||
        !enter_save_folder(*save_dir, ctx.manager->settings().download_dir).ok()) {
      return ipc::error_reply(std::string(ipc::text::kCannotUseFolder) + *save_dir);
    }
  }
  std::optional<std::string> category;
  if (batch.category) {
    for (const auto& c : ctx.manager->settings().categories) {
      if (c.name == *batch.category) category = *batch.category;
    }
  }

  std::uint64_t added = 0;
  // The ids of the downloads added, for the main window: it opens their Properties windows as
  // they start, also when it learns of the batch only once its page has started.
  nlohmann::json ids = nlohmann::json::array();
  nlohmann::json errors = nlohmann::json::array();
  {
    const BatchTurn turn(ctx);
    std::vector<AddOptions> adds;
    adds.reserve(batch.items.size());
    for (auto& raw : batch.items) {
      ipc::BrowserItem item = normalize(std::move(raw), batch.referrer);
      AddOptions opts;
      opts.url = std::move(item.url);
      opts.headers = std::move(item.headers);
      opts.file_name = std::move(item.file_name);
      opts.referrer = std::move(item.referrer);
      if (item.description && !trim_unicode_whitespace(*item.description).empty()) {
        opts.description = std::move(item.description);
      }
      opts.save_dir = save_dir;
      opts.category = category;
      opts.start = true;
      adds.push_back(std::move(opts));
    }
    // All on disk in one flush before the reply; those after the server began to stop are refused.
    for (auto& r : ctx.manager->add_all(std::move(adds), &ctx.stop)) {
      if (r.ok()) {
        ++added;
        ids.push_back(r.value().record.id);
      } else {
        errors.push_back(r.error().to_string());
      }
    }
  }
  const std::size_t failed = errors.size();
  log::get(log::kBrowser)->info(fmt::runtime(kBatchAddedText), added, failed);
  ctx.app->emit(std::string(kBrowserBatchEvent),
                {{"added", added}, {"failed", failed}, {"ids", std::move(ids)}});
  return {{"added", added}, {"errors", std::move(errors)}, {"ok", added > 0 || failed == 0}};
}

}  // namespace

bool is_forwardable_header(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kRefused = {"host",
                                                               "range",
                                                               "connection",
                                                               "authorization",
                                                               "content-length",
                                                               "transfer-encoding",
                                                               "proxy-authorization"};
  const std::string lower = ascii_lower(name);
  for (auto refused : kRefused) {
    if (lower == refused) return false;
  }
  return true;
}

ipc::BrowserItem normalize(ipc::BrowserItem item,
                           const std::optional<std::string>& batch_referrer) {
  item.url = std::string(trim_unicode_whitespace(utf8_lossy(item.url)));
  std::erase_if(item.headers, [](const auto& h) { return !is_forwardable_header(h.first); });
  if (!item.referrer || item.referrer->empty()) item.referrer = batch_referrer;
  if (item.file_name && trim_unicode_whitespace(*item.file_name).empty()) item.file_name.reset();
  return item;
}

nlohmann::json handle_request(const BrowserContext& ctx, std::string_view line) {
  auto request = ipc::read_request(line);
  if (!request.ok()) return ipc::error_reply(std::string(ipc::text::kBadRequest) + request.error());
  return std::visit(
      [&](auto&& r) -> nlohmann::json {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, ipc::PingRequest>) {
          return ipc::ping_reply();
        } else if constexpr (std::is_same_v<T, ipc::ShowRequest>) {
          ctx.app->show_main_window();
          return ipc::ok_reply();
        } else if constexpr (std::is_same_v<T, ipc::SettingsRequest>) {
          return settings_reply(*ctx.manager);
        } else if constexpr (std::is_same_v<T, ipc::AddRequest>) {
          return add_link(ctx, std::move(r.item));
        } else if constexpr (std::is_same_v<T, ipc::BatchRequest>) {
          return add_batch(ctx, std::move(r));
        } else if constexpr (std::is_same_v<T, ipc::AddHereRequest>) {
          // Refused with its reason rather than handed to the page, where it could only fail.
          if (auto taken = download_here(*ctx.app, *ctx.pending, std::move(r.dir)); !taken.ok()) {
            return ipc::error_reply(taken.error());
          }
          return ipc::ok_reply();
        } else {
          if (!ctx.install_theme) return ipc::error_reply(kNoThemeInstallsText);
          if (auto taken = ctx.install_theme(std::move(r.path)); !taken.ok()) {
            return ipc::error_reply(taken.error());
          }
          return ipc::ok_reply();
        }
      },
      std::move(request).value());
}

}  // namespace vyk::app::browser
