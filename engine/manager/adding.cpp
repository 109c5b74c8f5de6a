// Adding one download: the address check, the file name, category and folder, a free name, and
// the new record.

#include "engine/manager/category_choice.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/unique_name.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/hls_sniff.h"
#include "engine/transfer/url.h"

namespace vyk {

Result<DownloadSnapshot> Manager::add(AddOptions options) {
  // The address checked is the one stored and named from: a pasted one keeps no white space.
  options.url = std::string(trim_address(options.url));
  VYK_TRY_VOID(validate_url(options.url));
  std::uint64_t id = 0;
  {
    // The free name is chosen and the record inserted in one hold of the lock, so two adds
    // (or an add and a rename) never pick the same name.
    std::lock_guard lock(state_mutex_);
    State& st = *state_;
    if (st.next_id == UINT64_MAX)
      return EngineError::other(std::string(manager_texts::kNoDownloadIdLeft));

    std::string name;
    if (options.file_name) name = sanitize_file_name(*options.file_name);
    if (name.empty()) name = file_name_from_url(options.url).value_or("download");

    std::string category = options.category.value_or("");
    if (category.empty()) category = category_for(st.settings.categories, name, options.url);

    std::string save_dir = options.save_dir.value_or("");
    if (save_dir.empty()) save_dir = save_dir_for(st.settings, category);

    ReservedPaths reserved;
    reserved.reserve(st.jobs.size() * 2);
    for (const auto& [other_id, e] : st.jobs) {
      with_record(e.record, [&](const DownloadRecord& r) {
        reserve_download_paths(reserved, r.save_dir, r.file_name);
      });
    }
    name = unique_file_name(reserved, save_dir, name);

    id = st.next_id++;
    if (options.queue_id) {
      if (Queue* q = st.find_queue(*options.queue_id)) q->items.push_back(id);
    }

    DownloadRecord r;
    r.id = id;
    r.url = options.url;
    r.file_name = std::move(name);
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

}  // namespace vyk
