// Adding one download: the address check, the file name, category and folder, a free name, and
// the new record.

#include <fmt/format.h>

#include "engine/core/parallel.h"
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

EngineError closing() {
  return EngineError::other(std::string(manager_texts::kClosing));
}

}  // namespace

Result<DownloadSnapshot> Manager::add(AddOptions options) {
  std::vector<AddOptions> one;
  one.push_back(std::move(options));
  return std::move(add_all(std::move(one)).front());
}

std::vector<Result<DownloadSnapshot>> Manager::add_all(std::vector<AddOptions> batch,
                                                       const CancellationToken* stop) {
  std::vector<Result<std::uint64_t>> added;
  added.reserve(batch.size());
  std::vector<JournalKey> keys;
  bool any_paused = false;
  for (AddOptions& options : batch) {
    const bool start = options.start;
    added.push_back(stop != nullptr && stop->is_cancelled() ? Result<std::uint64_t>(closing())
                                                            : insert_download(options));
    if (!added.back().ok()) continue;
    const std::uint64_t id = added.back().value();
    keys.push_back(JournalKey::download(id));
    // Its queue lists it on disk as well: a record queued for a queue that does not list it is
    // paused at the next start.
    if (options.queue_id) keys.push_back(JournalKey::queue(*options.queue_id));
    if (start) {
      (void)start_download(id, false);
    } else {
      any_paused = true;
    }
  }
  if (!keys.empty()) {
    mark_state_dirty();
    // Answered only once on disk, all in one flush (started, those asked to start, so that a
    // start after a crash resumes them); downloads that cannot be put on disk are not added.
    if (auto durable = make_durable(keys); !durable.ok()) {
      std::vector<std::uint64_t> ids;
      for (auto& a : added) {
        if (!a.ok()) continue;
        ids.push_back(a.value());
        a = durable.error();
      }
      remove(ids, false);
    }
  }
  if (any_paused) pump();
  if (!keys.empty()) emit(ListChangedEvent{});
  std::vector<Result<DownloadSnapshot>> out;
  out.reserve(added.size());
  for (auto& a : added) {
    if (a.ok()) {
      out.push_back(get(a.value()));
    } else {
      out.push_back(std::move(a).error());
    }
  }
  return out;
}

Result<std::uint64_t> Manager::insert_download(AddOptions& options) {
  // The address checked is the one stored and named from: a pasted one keeps no white space.
  options.url = std::string(trim_address(options.url));
  VYK_TRY_VOID(validate_url(options.url));
  if (options.file_name) VYK_TRY_VOID(check_file_name(*options.file_name));
  VYK_TRY_VOID(check_request_headers(options.headers));

  std::string name;
  std::string category;
  std::string save_dir;
  {
    std::lock_guard lock(state_mutex_);
    State& st = *state_;
    // What is added now would miss the last save.
    if (shutting_down_.load()) return closing();
    if (options.file_name) name = sanitize_file_name(*options.file_name);
    if (name.empty()) name = file_name_from_url(options.url).value_or("download");

    category = options.category.value_or("");
    if (category.empty()) category = category_for(st.settings.categories, name, options.url);

    save_dir = options.save_dir.value_or("");
    if (save_dir.empty()) save_dir = save_dir_for(st.settings, category);
    // Whether given or taken from the settings, the folder is the one every later step works in.
    VYK_TRY_VOID(check_folder(save_dir));
  }

  // The free name: what the downloads own is looked up under the lock, the disk is asked without
  // it (a slow disk must not hold up the Manager), and the choice is checked again as the record
  // goes in, in one hold of the lock, so two adds (or an add and a move) never pick one name.
  // Whether the folder's file system tells "Report.PDF" from "report.pdf" is the disk's to say.
  const NameCase name_case = name_case_of(save_dir);
  std::uint64_t id = 0;
  for (std::uint64_t from = 1;;) {
    std::optional<std::uint64_t> number;
    {
      std::lock_guard lock(state_mutex_);
      number = state_->current_names().first_unowned(save_dir, name, from, name_case);
    }
    if (!number) {
      return EngineError::other(fmt::format(fmt::runtime(kNoFreeNameText), name, save_dir));
    }
    from = *number + 1;
    std::string chosen = numbered_file_name(name, *number);
    if (taken_on_disk(save_dir, chosen)) continue;
    std::lock_guard lock(state_mutex_);
    State& st = *state_;
    if (shutting_down_.load()) return closing();
    ReservedNames& names = st.current_names();
    // Another add or a move took it meanwhile: the next one.
    if (names.taken(save_dir, chosen, name_case)) continue;
    if (st.next_id == UINT64_MAX)
      return EngineError::other(std::string(manager_texts::kNoDownloadIdLeft));

    id = st.next_id++;
    // Queued only for a queue that lists it; for a queue that is gone (deleted while the Add
    // dialog was open) it would wait for good, so it is paused like any download in no queue.
    Queue* queue = options.queue_id ? st.find_queue(*options.queue_id) : nullptr;
    if (queue != nullptr) queue->items.push_back(id);
    names.hold(id, save_dir, chosen);
    names.note_number(save_dir, name, *number);

    DownloadRecord r;
    r.id = id;
    r.url = options.url;
    r.file_name = std::move(chosen);
    r.save_dir = std::move(save_dir);
    r.category = std::move(category);
    r.queue_id = options.queue_id;
    r.status = queue != nullptr ? DownloadStatus::Queued : DownloadStatus::Paused;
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
  return id;
}

ReservedNames& Manager::State::current_names() {
  if (!names_built) {
    // A long history's keys are made on several threads; the index takes them in one go.
    std::vector<std::pair<std::uint64_t, const SharedRecord*>> owners;
    owners.reserve(jobs.size());
    for (const auto& [id, e] : jobs) owners.emplace_back(id, &e.record);
    std::vector<ReservedNames::Key> keys(owners.size());
    parallel_shares(owners.size(), kMostStartThreads, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        keys[i] = with_record(*owners[i].second, [](const DownloadRecord& r) {
          return ReservedNames::key_of(r.save_dir, r.file_name);
        });
      }
    });
    names.reserve(owners.size());
    for (std::size_t i = 0; i < owners.size(); ++i)
      names.hold_key(owners[i].first, std::move(keys[i]));
    names_built = true;
  }
  look_at_started();
  return names;
}

void Manager::State::look_at_started() {
  for (auto it = started.begin(); it != started.end();) {
    const JobEntry* e = find(*it);
    if (e == nullptr) {
      names.release(*it);
      it = started.erase(it);
      continue;
    }
    if (names_built) {
      with_record(e->record,
                  [&](const DownloadRecord& r) { names.hold(*it, r.save_dir, r.file_name); });
    }
    it = e->running() ? std::next(it) : started.erase(it);
  }
}

}  // namespace vyk
