// Operations on single downloads and on all of them: reading, pausing, removing, downloading
// again, a new address, moving or renaming the files.

#include <filesystem>
#include <system_error>

#include "engine/core/log.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/path_rules.h"
#include "engine/manager/unique_name.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/url.h"

namespace vyk {

namespace fs = std::filesystem;

namespace {

EngineError stop_first() {
  return EngineError::other(std::string(manager_texts::kStopFirst));
}

}  // namespace

void reset_progress(DownloadRecord& r) {
  r.size.reset();
  r.final_url.reset();
  r.etag.reset();
  r.last_modified.reset();
  r.finished_at.reset();
  r.error.reset();
  r.downloaded = 0;
  r.segments.clear();
  if (r.stream) {
    r.stream->segments = 0;
    r.stream->done = 0;
  }
}

Result<DownloadSnapshot> Manager::get(std::uint64_t id) {
  std::lock_guard lock(state_mutex_);
  const JobEntry* e = state_->find(id);
  if (e == nullptr) return EngineError::not_found();
  return snapshot_locked(*e);
}

std::vector<DownloadSnapshot> Manager::list() {
  std::lock_guard lock(state_mutex_);
  std::vector<DownloadSnapshot> out;
  out.reserve(state_->jobs.size());
  for (const auto& [id, e] : state_->jobs) out.push_back(snapshot_locked(e));
  return out;
}

Result<void> Manager::pause(std::uint64_t id) {
  bool running = false;
  {
    std::lock_guard lock(state_mutex_);
    JobEntry* e = state_->find(id);
    if (e == nullptr) return EngineError::not_found();
    e->waiting.reset();
    running = e->running();
    if (running) {
      e->cancel->cancel();  // the task writes the status as it ends
    } else {
      with_record(e->record, [](DownloadRecord& r) {
        if (r.status == DownloadStatus::Queued) r.status = DownloadStatus::Paused;
      });
    }
  }
  mark_state_dirty();
  // A running download's pause goes to disk as its task ends.
  Result<void> durable;
  if (!running) durable = make_durable({JournalKey::download(id)});
  emit(ListChangedEvent{});
  return durable;
}

void Manager::pause_all() {
  std::vector<JournalKey> paused;
  {
    std::lock_guard lock(state_mutex_);
    for (auto& q : state_->queues) q.running = false;
    for (auto& [id, e] : state_->jobs) {
      if (e.running()) e.cancel->cancel();
      if (e.waiting) {
        paused.push_back(JournalKey::download(id));
        e.waiting.reset();
        with_record(e.record, [](DownloadRecord& r) {
          if (r.status == DownloadStatus::Queued) r.status = DownloadStatus::Paused;
        });
      }
    }
  }
  mark_state_dirty();
  (void)make_durable(paused);
  emit(QueuesChangedEvent{});
  emit(ListChangedEvent{});
}

void Manager::remove(const std::vector<std::uint64_t>& ids, bool delete_files) {
  std::vector<DownloadRecord> removed;
  {
    std::lock_guard lock(state_mutex_);
    for (const std::uint64_t id : ids) {
      JobEntry* e = state_->find(id);
      if (e == nullptr) continue;
      if (e->running()) {
        // Its task takes it out of the list and removes its files when it ends.
        e->removal = delete_files ? Removal::Delete : Removal::Keep;
        e->cancel->cancel();
        continue;
      }
      removed.push_back(copy_record(e->record));
      state_->jobs.erase(id);
      state_->names.release(id);
      state_->drop_from_queues(id);
    }
  }
  mark_state_dirty();
  // Gone on disk before their files go: a crash in between must not bring back a download whose
  // files were deleted.
  std::vector<JournalKey> keys;
  for (const std::uint64_t id : ids) keys.push_back(JournalKey::download(id));
  (void)make_durable(keys);
  for (const auto& r : removed) remove_download_files(r, delete_files);
  emit(ListChangedEvent{});
  emit(QueuesChangedEvent{});
}

Result<void> Manager::redownload(std::uint64_t id) {
  bool waiting = false;
  {
    std::lock_guard lock(state_mutex_);
    JobEntry* e = state_->find(id);
    if (e == nullptr) return EngineError::not_found();
    if (e->running()) return stop_first();
    waiting = e->waiting.has_value();
    with_record(e->record, [&](DownloadRecord& r) {
      // Only a part file of its own goes; a file of anybody else's under that name stays.
      remove_part_file(r);
      std::error_code ec;
      fs::remove_all(parts_dir_path(r), ec);
      reset_progress(r);
      // A download that still waits for a slot stays queued; it starts from the beginning.
      if (!waiting) r.status = DownloadStatus::Paused;
    });
  }
  mark_state_dirty();
  auto durable = make_durable({JournalKey::download(id)});
  // Starting it again changes nothing for a waiting download, so the change is shown here.
  if (waiting) emit(ListChangedEvent{});
  VYK_TRY_VOID(durable);
  return start_download(id);
}

Result<void> Manager::refresh_address(std::uint64_t id, const std::string& url) {
  const std::string trimmed(trim_address(url));
  VYK_TRY_VOID(validate_url(trimmed));
  {
    std::lock_guard lock(state_mutex_);
    JobEntry* e = state_->find(id);
    if (e == nullptr) return EngineError::not_found();
    if (e->running()) return stop_first();
    with_record(e->record, [&](DownloadRecord& r) {
      r.url = trimmed;
      r.final_url.reset();
      r.error.reset();
    });
  }
  mark_state_dirty();
  VYK_TRY_VOID(make_durable({JournalKey::download(id)}));
  emit(ListChangedEvent{});
  return {};
}

Result<void> Manager::move_rename(std::uint64_t id, const std::string& dir,
                                  const std::string& name) {
  VYK_TRY_VOID(check_file_name(name));
  const std::string new_name = sanitize_file_name(name);
  if (new_name.empty()) return EngineError::other(std::string(manager_texts::kInvalidFileName));
  if (!dir.empty()) VYK_TRY_VOID(check_folder(dir));
  {
    std::lock_guard lock(state_mutex_);
    JobEntry* e = state_->find(id);
    if (e == nullptr) return EngineError::not_found();
    if (e->running()) return stop_first();

    // Whatever another download owns counts as taken, like a file on disk.
    ReservedNames& names = state_->current_names();

    std::lock_guard record_lock(e->record->mutex);
    DownloadRecord& r = e->record->record;
    const fs::path new_dir = dir.empty() ? fs::path(r.save_dir) : fs::path(dir);
    std::error_code ec;
    fs::create_directories(new_dir, ec);
    if (ec) return EngineError::io(ec);

    const fs::path old_target = final_file_path(r);
    const fs::path target = new_dir / new_name;
    const fs::path old_part = part_file_path(r);
    const fs::path old_parts = parts_dir_path(r);
    const fs::path new_part = target.string() + std::string(kPartSuffix);
    const fs::path new_parts = target.string() + std::string(kPartsSuffix);

    if (!same_path_text(old_target.string(), target.string())) {
      // Never replace a file that belongs to something else.
      if (names.taken(new_dir.string(), new_name, id) || taken_on_disk(new_dir, new_name)) {
        return EngineError::other(std::string(manager_texts::kNameTaken));
      }
      if (r.status == DownloadStatus::Completed) {
        if (exists_on_disk(old_target)) VYK_TRY_VOID(move_file(old_target, target));
      } else {
        // The part file moves only when it is the download's own (anything else under its name
        // stays where it is), and never as or through a link.
        bool part_moved = false;
        const PathEntry part = record_owns_part_file(r) ? look_at(old_part) : PathEntry{};
        if (part.kind == PathEntry::Kind::Link) {
          return part_file_error(PartFileFault::Link, old_part);
        }
        if (part.kind == PathEntry::Kind::Regular) {
          VYK_TRY_VOID(move_file(old_part, new_part));
          part_moved = true;
        }
        if (exists_on_disk(old_parts)) {
          fs::rename(old_parts, new_parts, ec);
          if (ec) {
            // Both files move or neither does: put the temporary file back.
            if (part_moved) {
              if (auto back = move_file(new_part, old_part); !back.ok()) {
                log::get(log::kManager)
                    ->warn(manager_texts::kCouldNotMoveBack, new_part.string(), back.error());
              }
            }
            return EngineError::io(ec);
          }
        }
      }
    }
    r.save_dir = new_dir.string();
    r.file_name = new_name;
    names.hold(id, r.save_dir, r.file_name);
  }
  mark_state_dirty();
  emit(ListChangedEvent{});
  return {};
}

}  // namespace vyk
