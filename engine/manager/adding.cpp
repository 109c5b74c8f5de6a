// Adding one download: the address check, the file name, category and folder, a free name, and
// the new record.

#include <fmt/format.h>

#include "engine/manager/category_choice.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/path_rules.h"
#include "engine/manager/unique_name.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/hls_sniff.h"
#include "engine/transfer/request_context.h"
#include "engine/transfer/url.h"

namespace vyk {

namespace {

// Rounds of the free-name search lost to other adds or renames that took the chosen name while
// the lock was free; each round searches again with their names reserved.
constexpr int kNameRounds = 16;

}  // namespace

Result<DownloadSnapshot> Manager::add(AddOptions options) {
  // The address checked is the one stored and named from: a pasted one keeps no white space.
  options.url = std::string(trim_address(options.url));
  VYK_TRY_VOID(validate_url(options.url));
  if (options.file_name) VYK_TRY_VOID(check_file_name(*options.file_name));
  VYK_TRY_VOID(check_request_headers(options.headers));

  std::string name;
  std::string category;
  std::string save_dir;
  ReservedPaths reserved;
  {
    std::lock_guard lock(state_mutex_);
    const State& st = *state_;
    if (options.file_name) name = sanitize_file_name(*options.file_name);
    if (name.empty()) name = file_name_from_url(options.url).value_or("download");

    category = options.category.value_or("");
    if (category.empty()) category = category_for(st.settings.categories, name, options.url);

    save_dir = options.save_dir.value_or("");
    if (save_dir.empty()) save_dir = save_dir_for(st.settings, category);
    reserved = reserved_paths_locked(std::nullopt);
  }
  // Whether given or taken from the settings, the folder is the one every later step works in.
  VYK_TRY_VOID(check_folder(save_dir));

  // The free name is searched without the lock (it probes the disk for every candidate), then
  // checked again against the other downloads as the record goes in, in one hold of the lock, so
  // two adds (or an add and a rename) never pick the same name.
  std::uint64_t id = 0;
  for (int round = 1;; ++round) {
    std::string chosen = VYK_TRY(unique_file_name(reserved, save_dir, name));
    std::lock_guard lock(state_mutex_);
    State& st = *state_;
    if (name_reserved_locked(save_dir, chosen)) {
      if (round == kNameRounds) {
        return EngineError::other(fmt::format(fmt::runtime(kNoFreeNameText), name, save_dir));
      }
      reserved = reserved_paths_locked(std::nullopt);
      continue;
    }
    if (st.next_id == UINT64_MAX)
      return EngineError::other(std::string(manager_texts::kNoDownloadIdLeft));

    id = st.next_id++;
    if (options.queue_id) {
      if (Queue* q = st.find_queue(*options.queue_id)) q->items.push_back(id);
    }

    DownloadRecord r;
    r.id = id;
    r.url = options.url;
    r.file_name = std::move(chosen);
    r.save_dir = std::move(save_dir);
    r.category = std::move(category);
    r.queue_id = options.queue_id;
    r.status = options.queue_id ? DownloadStatus::Queued : DownloadStatus::Paused;
    r.max_connections = options.max_connections;
    r.headers = std::move(options.headers);
    r.referrer = std::move(options.referrer);
    r.created_at = now_utc();
    r.description = std::move(options.description);
    if (options.variant) {
      r.stream = StreamState{};
      r.stream->media_url = std::move(options.variant);
    } else if (is_hls(options.url, std::nullopt)) {
      r.stream = StreamState{};
    }

    JobEntry entry;
    entry.stats = std::make_shared<LiveStats>();
    entry.record = make_shared_record(std::move(r));
    st.jobs.emplace(id, std::move(entry));
    break;
  }
  mark_state_dirty();
  if (options.start) {
    VYK_TRY_VOID(start_download(id));
  } else {
    pump();
  }
  emit(ListChangedEvent{});
  return get(id);
}

ReservedPaths Manager::reserved_paths_locked(std::optional<std::uint64_t> except) {
  ReservedPaths reserved;
  for (const auto& [id, e] : state_->jobs) {
    if (id == except) continue;
    with_record(e.record, [&](const DownloadRecord& r) {
      reserve_download_paths(reserved, r.save_dir, r.file_name);
    });
  }
  return reserved;
}

bool Manager::name_reserved_locked(const std::string& dir, const std::string& name) {
  // What reserved_paths_locked would hold, without building it: names never hold a separator, so
  // the paths match when the names do and the folders name the same place.
  for (const auto& [id, e] : state_->jobs) {
    const bool taken = with_record(e.record, [&](const DownloadRecord& r) {
      const bool same_name =
          name == r.file_name || (name.size() == r.file_name.size() + kPartSuffix.size() &&
                                  name.starts_with(r.file_name) && name.ends_with(kPartSuffix));
      return same_name && same_path_text(dir, r.save_dir);
    });
    if (taken) return true;
  }
  return false;
}

}  // namespace vyk
