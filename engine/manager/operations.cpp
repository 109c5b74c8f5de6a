// Operations on single downloads and on all of them: reading, pausing, removing, downloading
// again, a new address, moving or renaming the files.

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/path_rules.h"
#include "engine/manager/unique_name.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/save_folder.h"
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
    running = e->running();
    (void)ask_locked(id, *e, Wish::Stop);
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
    // Items queued in a queue keep their status: their queue no longer runs.
    for (auto& [id, e] : state_->jobs) {
      if (e.waiting) paused.push_back(JournalKey::download(id));
      if (e.running() || e.waiting) (void)ask_locked(id, e, Wish::Stop);
    }
  }
  mark_state_dirty();
  (void)make_durable(paused);
  emit(QueuesChangedEvent{});
  emit(ListChangedEvent{});
}

std::vector<std::string> Manager::remove(const std::vector<std::uint64_t>& ids, bool delete_files) {
  struct Removed {
    DownloadRecord record;
    HeldElsewhere held;
  };
  std::vector<Removed> removed;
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
      DownloadRecord record = copy_record(e->record);
      // Asked before any download of this batch lets its name go: a finished "x.vykpart" removed
      // together with a download "x" stays the other's file, never "x"'s part file.
      HeldElsewhere held = held_elsewhere_now_locked(id, record);
      removed.push_back({std::move(record), std::move(held)});
    }
    for (const Removed& r : removed) {
      state_->jobs.erase(r.record.id);
      state_->names.release(r.record.id);
      state_->drop_from_queues(r.record.id);
    }
  }
  mark_state_dirty();
  // Gone on disk before their files go: a crash in between must not bring back a download whose
  // files were deleted.
  std::vector<JournalKey> keys;
  for (const std::uint64_t id : ids) keys.push_back(JournalKey::download(id));
  (void)make_durable(keys);
  std::vector<std::string> left;
  for (const auto& r : removed) {
    if (const auto kept = remove_download_files(r.record, delete_files, r.held)) {
      left.push_back(fmt::format(fmt::runtime(manager_texts::kFinishedFileLeft), kept->string()));
      log::get(log::kManager)->info(manager_texts::kFinishedFileLeftLog, r.record.id, left.back());
    }
  }
  emit(ListChangedEvent{});
  emit(QueuesChangedEvent{});
  return left;
}

Result<void> Manager::redownload(std::uint64_t id) {
  bool waiting = false;
  {
    std::unique_lock lock(state_mutex_);
    // A download the user has just stopped is still stopping for a moment.
    JobEntry* e = find_stopped_locked(lock, id);
    if (e == nullptr) return EngineError::not_found();
    if (e->running()) return stop_first();
    waiting = e->waiting.has_value();
    // Asked before the record's lock is taken: the index of names may read every record.
    const HeldElsewhere held = held_elsewhere_now_locked(id, copy_record(e->record));
    with_record(e->record, [&](DownloadRecord& r) {
      // Its own part file and pieces folder go; a file of anybody else's under those names stays.
      remove_temp_files(r, held);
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
    std::unique_lock lock(state_mutex_);
    // A download the user has just stopped is still stopping for a moment.
    JobEntry* e = find_stopped_locked(lock, id);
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
    std::unique_lock lock(state_mutex_);
    // A download the user has just stopped is still stopping for a moment.
    JobEntry* e = find_stopped_locked(lock, id);
    if (e == nullptr) return EngineError::not_found();
    if (e->running()) return stop_first();

    // Whatever another download owns counts as taken, like a file on disk.
    ReservedNames& names = state_->current_names();
    const HeldElsewhere held = [&names, id](const std::string& d, const std::string& n) {
      return names.taken(d, n, name_case_of(d), id);
    };

    std::lock_guard record_lock(e->record->mutex);
    DownloadRecord& r = e->record->record;
    const fs::path new_dir = dir.empty() ? fs::path(r.save_dir) : fs::path(dir);
    // Folders below the download folder are made and entered as a download's are: never through
    // a link or into a folder that another user planted there.
    VYK_TRY_VOID(enter_save_folder(new_dir, state_->settings.download_dir));
    std::error_code ec;

    const fs::path old_target = final_file_path(r);
    const fs::path target = new_dir / new_name;
    const fs::path new_part = target.string() + std::string(kPartSuffix);
    const fs::path new_parts = target.string() + std::string(kPartsSuffix);
    std::optional<FileStamp> stamp = r.finished_file;

    if (!same_path_text(old_target.string(), target.string())) {
      // Never replace a file that belongs to something else.
      if (names.taken(new_dir.string(), new_name, name_case_of(new_dir), id) ||
          taken_on_disk(new_dir, new_name)) {
        return EngineError::other(std::string(manager_texts::kNameTaken));
      }
      if (r.status == DownloadStatus::Completed) {
        // Only the file the download finished moves; one put at its name since stays.
        if (is_own_finished_file(r, look_at(old_target))) {
          if (auto moved = move_file(old_target, target); !moved.ok()) {
            return moved.error().about_move(old_target, target);
          }
          // A copy to another volume is a new file: the record knows it as it now stands.
          if (const PathEntry moved = look_at(target); moved.kind == PathEntry::Kind::Regular) {
            stamp = stamp_of(moved);
          }
        }
      } else {
        // The temporary files move only when they are the download's own (anything else under
        // their names stays where it is), and never as or through a link.
        bool part_moved = false;
        const TempLook part = look_at_part_file(r, held);
        if (part.entry.kind == PathEntry::Kind::Link) {
          return part_file_error(PartFileFault::Link, part.path);
        }
        if (part.own) {
          if (auto moved = move_file(part.path, new_part); !moved.ok()) {
            return moved.error().about_move(part.path, new_part);
          }
          part_moved = true;
        }
        const TempLook parts = look_at_parts_dir(r, held);
        if (parts.own) {
          fs::rename(parts.path, new_parts, ec);
          if (ec) {
            // Both files move or neither does: put the temporary file back.
            if (part_moved) {
              if (auto back = move_file(new_part, part.path); !back.ok()) {
                log::get(log::kManager)
                    ->warn(manager_texts::kCouldNotMoveBack, new_part.string(), back.error());
              }
            }
            return EngineError::io(ec).about_move(parts.path, new_parts);
          }
          (void)make_name_durable(new_parts);
          (void)make_name_durable(parts.path);
        }
      }
    }
    r.save_dir = new_dir.string();
    r.file_name = new_name;
    r.finished_file = stamp;
    names.hold(id, r.save_dir, r.file_name);
  }
  mark_state_dirty();
  // The record names the new place on disk before the move is answered: a crash right after must
  // not leave it naming the old place, where no file is. The files have moved either way, and the
  // list shows them where they are.
  auto durable = make_durable({JournalKey::download(id)});
  emit(ListChangedEvent{});
  return durable;
}

}  // namespace vyk
