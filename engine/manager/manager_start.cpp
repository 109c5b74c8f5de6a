// Start of the Manager: loading both state files, repairing what a cut-off run left behind, and
// the state saves.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/core/parallel.h"
#include "engine/core/tasks.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/start_repair.h"
#include "engine/manager/unique_name.h"
#include "engine/transfer/backoff.h"
#include "engine/transfer/fsutil.h"

namespace vyk {

namespace {

// How long a save waits for file descriptors to free up before it fails (make_durable).
constexpr std::chrono::seconds kDescriptorPatience{60};

// Histories from this many downloads on have their index of names made right after the start.
constexpr std::size_t kIndexAheadFrom = 2'000;

Queue builtin_queue(std::uint64_t id, std::string name, std::optional<std::uint32_t> sync) {
  Queue q;
  q.id = id;
  q.name = std::move(name);
  q.max_concurrent = 2;
  q.schedule.sync_every_min = sync;
  q.builtin = true;
  return q;
}

// A download cut off right after its temporary file took the final name, before the record that
// says so was saved (the save comes up to a second later): the temporary file is gone and the
// final file is a regular file of exactly the size the record expects, and the record had planned
// its ranges (a stream: had all its pieces, and was saved with the joined size before the rename).
// Starting it again would fetch the whole file a second time under a numbered name beside the
// first. Anything else (no size yet, another length) is left to the job's own checks of a changed
// file. Gives the final file's modification time, which its last write set.
std::optional<Timestamp> finished_before_cut(const DownloadRecord& r) {
  if (!r.size || *r.size == UINT64_MAX) return std::nullopt;
  if (r.stream ? r.stream->segments == 0 || r.stream->done != r.stream->segments
               : r.segments.empty()) {
    return std::nullopt;
  }
  if (exists_on_disk(part_file_path(r))) return std::nullopt;
  struct stat st {};
  if (::lstat(final_file_path(r).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != *r.size) {
    return std::nullopt;
  }
  return Timestamp(std::chrono::seconds(st.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// The data folder's lock: the one handed over when it is this folder's, else taken here.
Result<std::shared_ptr<platform::FolderLock>> hold_folder(
    const std::filesystem::path& data_dir, std::shared_ptr<platform::FolderLock> given) {
  if (given && given->held() && given->folder() == data_dir) return given;
  if (auto made = create_private_dir(data_dir); !made.ok()) return made.error().about(data_dir);
  auto attempt = platform::lock_folder(data_dir);
  if (attempt.lock.held()) return std::make_shared<platform::FolderLock>(std::move(attempt.lock));
  if (attempt.in_use) {
    return EngineError::other(platform::folder_in_use_text(data_dir, attempt.holder));
  }
  return EngineError::io_named(attempt.error, platform::cannot_lock_text(data_dir, attempt.error));
}

}  // namespace

Manager::Manager(std::filesystem::path data_dir, EventCallback on_event, ManagerOptions options)
    : data_dir_(std::move(data_dir)),
      on_event_(std::move(on_event)),
      options_(std::move(options)),
      saver_(data_dir_),
      state_dirty_(std::make_shared<std::atomic<bool>>(false)),
      progress_dirty_(std::make_shared<std::atomic<bool>>(false)),
      tasks_(std::make_shared<Tasks>()),
      state_(std::make_unique<State>()) {}

Manager::~Manager() = default;

Result<std::shared_ptr<Manager>> Manager::start(const std::filesystem::path& data_dir,
                                                EventCallback on_event, ManagerOptions options) {
  // Before anything is read: what another manager saves meanwhile would otherwise be lost.
  auto folder_lock = VYK_TRY(hold_folder(data_dir, std::move(options.folder_lock)));
  auto loaded = load_state(data_dir);
  if (!loaded.ok()) return std::move(loaded).error();
  Settings settings = std::move(loaded.value().settings);
  // Stored and written back only; it reaches settings.json with the next settings save.
  settings.phone_theme_migrated = true;
  Persisted persisted = std::move(loaded.value().persisted);
  const std::uint64_t downloads_bytes = loaded.value().downloads_bytes;
  const std::uint64_t journal_bytes = loaded.value().journal_bytes;
  const bool journal_settings = loaded.value().journal_settings.has_value();

  auto state = std::make_unique<State>();
  std::vector<std::uint64_t> resume;
  std::optional<std::uint64_t> largest;
  // Names and folders from the files are held to the rules of those the program chooses before
  // any path is built from them.
  bool repaired = repair_record_paths(persisted.downloads, settings.download_dir);
  for (auto& record : persisted.downloads) {
    const std::uint64_t id = record.id;
    largest = std::max(largest.value_or(0), id);
    const auto finished = is_active(record.status) ? finished_before_cut(record) : std::nullopt;
    if (finished) {
      record.status = DownloadStatus::Completed;
      record.downloaded = *record.size;
      record.segments.clear();
      record.error.reset();
      record.finished_at = finished;
      if (const PathEntry file = look_at(final_file_path(record));
          file.kind == PathEntry::Kind::Regular) {
        record.finished_file = stamp_of(file);
      }
      repaired = true;
      // A stream's pieces folder, emptied by the join, went right after the rename.
      std::error_code ignored;
      if (record.stream) std::filesystem::remove(parts_dir_path(record), ignored);
    } else if (is_active(record.status) ||
               (record.status == DownloadStatus::Queued && !record.queue_id)) {
      // Whatever was running, or waiting outside a queue, was cut off: it comes back paused.
      record.status = DownloadStatus::Paused;
      resume.push_back(id);
    }
  }
  if (repair_completed_files(persisted.downloads)) repaired = true;
  // Each download's shared record and live figures, made on several threads for a long history.
  std::vector<JobEntry> entries(persisted.downloads.size());
  parallel_shares(entries.size(), kMostStartThreads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      DownloadRecord& record = persisted.downloads[i];
      entries[i].stats = std::make_shared<LiveStats>();
      entries[i].stats->downloaded.store(record.downloaded);
      entries[i].record = make_shared_record(std::move(record));
    }
  });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A later record with the same id replaces the earlier one. Nothing else holds the record yet.
    const std::uint64_t id = entries[i].record->record.id;
    state->jobs.insert_or_assign(id, std::move(entries[i]));
  }
  if (!largest) {
    state->next_id = std::max<std::uint64_t>(persisted.next_id, 1);
  } else if (*largest == UINT64_MAX) {
    // No id is left above the largest; adding refuses rather than reusing one.
    state->next_id = UINT64_MAX;
  } else {
    state->next_id = std::max(persisted.next_id, *largest + 1);
  }

  state->queues = std::move(persisted.queues);
  const bool new_queues = state->queues.empty();
  if (new_queues) {
    state->queues.push_back(builtin_queue(1, std::string(manager_texts::kMainQueue), std::nullopt));
    state->queues.push_back(builtin_queue(2, std::string(manager_texts::kSyncQueue), 120));
  }
  std::unordered_set<std::uint64_t> listed;
  for (auto& q : state->queues) {
    q.running = false;
    std::erase_if(q.items, [&](std::uint64_t id) { return !state->jobs.contains(id); });
    listed.insert(q.items.begin(), q.items.end());
  }
  // A download queued for a queue that does not list it (the queue was deleted, or edited
  // without it) would wait for good; it was not running either, so it is paused, not resumed.
  for (auto& [id, e] : state->jobs) {
    DownloadRecord& r = e.record->record;
    if (r.status == DownloadStatus::Queued && r.queue_id && !listed.contains(id)) {
      r.status = DownloadStatus::Paused;
      repaired = true;
    }
  }

  auto client = build_http_client(settings.user_agent);
  if (!client.ok()) return std::move(client).error();

  const bool resume_on_start = settings.resume_on_start;
  const std::uint64_t rate = SpeedLimiter::rate_from_kib(settings.speed_limit_kib);
  state->settings = std::move(settings);

  std::shared_ptr<Manager> manager(new Manager(data_dir, std::move(on_event), std::move(options)));
  manager->folder_lock_ = std::move(folder_lock);
  manager->state_ = std::move(state);
  manager->client_ = std::move(client).value();
  manager->limiter_ = std::make_shared<SpeedLimiter>(rate);
  manager->saver_.set_state_bytes(downloads_bytes);
  manager->saver_.set_journal_start(loaded.value());
  manager->saver_.set_journal_source(
      [m = manager.get()](std::span<const JournalKey> keys) { return m->journal_entries(keys); });

  // The completion found above, the built-in queues and the journal's lines reach downloads.json
  // (and settings.json) with the ticker's first save, which then empties the journal.
  if (repaired || new_queues || journal_bytes > 0) manager->mark_state_dirty();
  if (journal_settings) manager->settings_dirty_.store(true);
  manager->spawn_task(TaskKind::Background, [](Manager& m) { m.ticker_task(); });
  manager->spawn_task(TaskKind::Background, [](Manager& m) { m.scheduler_task(); });
  // A long history's index of owned names is made now rather than at the first add, which would
  // otherwise wait for it (a fraction of a second for 100,000 downloads).
  if (manager->state_->jobs.size() >= kIndexAheadFrom) {
    manager->spawn_task(TaskKind::Background, [](Manager& m) {
      std::lock_guard lock(m.state_mutex_);
      if (!m.shutting_down()) (void)m.state_->current_names();
    });
  }

  if (resume_on_start) {
    for (const std::uint64_t id : resume) (void)manager->start_download(id);
  }
  return manager;
}

void Manager::spawn_task(TaskKind kind, std::function<void(Manager&)> task) {
  tasks_->begin(kind);
  try {
    spawn([self = shared_from_this(), tasks = tasks_, kind, task = std::move(task)]() mutable {
      // However the task ends, it lets go of the Manager first and then counts itself ended.
      struct Ended {
        std::shared_ptr<Manager>& self;
        Tasks& tasks;
        TaskKind kind;
        ~Ended() {
          self.reset();
          tasks.end(kind);
        }
      } ended{self, *tasks, kind};
      task(*self);
    });
  } catch (...) {
    tasks_->end(kind);
    throw;
  }
}

SaveFailures Manager::save_state() {
  std::uint64_t number = 0;
  SaveFailures failures = saver_.save(
      [this, &number](PersistedText& text) {
        // Which downloads there are, the next id and the queues, in one hold of the state lock;
        // then each download as it stands, under its record's lock alone (digested, and its text
        // written when it changed), so that a long history holds the state lock only for a list of
        // its records. A download thus goes to the file in its state of a moment during the save,
        // never older than the moment its save was asked for.
        std::vector<SharedRecord> records;
        {
          std::lock_guard lock(state_mutex_);
          number = ++saves_taken_;
          text.begin(state_->next_id);
          records.reserve(state_->jobs.size());
          for (const auto& [id, entry] : state_->jobs) {
            // A download removed while it ran is gone for the user even before its task ends.
            if (entry.removal == Removal::None) records.push_back(entry.record);
          }
          text.set_queues(state_->queues);
        }
        for (SharedRecord& record : records) {
          with_record(record, [&](const DownloadRecord& r) {
            if (const auto slot = text.add(r)) {
              text.text_from(*slot, [record](const auto& use) {
                with_record(record, [&](const DownloadRecord& current) { use(current); });
              });
            }
          });
        }
      },
      [this]() -> std::optional<Settings> {
        if (!settings_dirty_.exchange(false)) return std::nullopt;
        std::lock_guard lock(state_mutex_);
        return state_->settings;
      });
  if (failures.state) mark_state_dirty();
  if (failures.settings) settings_dirty_.store(true);
  {
    std::lock_guard lock(saves_ended_mutex_);
    saves_ended_ = std::max(saves_ended_, number);
  }
  saves_ended_cv_.notify_all();
  return failures;
}

std::vector<JournalEntry> Manager::journal_entries(std::span<const JournalKey> keys) {
  std::vector<JournalEntry> out;
  out.reserve(keys.size());
  std::lock_guard lock(state_mutex_);
  for (const JournalKey& key : keys) {
    if (key.of == JournalKey::Of::Download) {
      // A download removed while it ran is gone for the user even before its task ends.
      const JobEntry* e = state_->find(key.id);
      if (e != nullptr && e->removal == Removal::None) {
        out.emplace_back(copy_record(e->record));
      } else {
        out.emplace_back(RemovedDownload{key.id});
      }
    } else if (const Queue* q = state_->find_queue(key.id)) {
      out.emplace_back(*q);
    } else {
      out.emplace_back(RemovedQueue{key.id});
    }
  }
  return out;
}

std::string cannot_save_text(std::string_view what, const EngineError& journal,
                             const std::string& save) {
  const std::error_code code =
      journal.is(EngineError::Kind::Io) ? journal.io_code() : std::error_code();
  if (code == std::errc::no_space_on_device || code.value() == EDQUOT) {
    return fmt::format("{}{}", what, manager_texts::kDiskFull);
  }
  return fmt::format("{}{}", what, save.empty() ? journal.to_string() : save);
}

Result<void> Manager::make_durable(const std::vector<JournalKey>& keys,
                                   const CancellationToken& cancel) {
  // A process out of file descriptors cannot open the journal or a new downloads.json. That is a
  // shortage of the moment, which passes as transfers waiting for descriptors close theirs, not a
  // failure of the disk: the caller waits for descriptors, as a transfer does, and its record is
  // put on disk all the same. The wait has a bound, past which it fails as any save does.
  const auto patience_ends = std::chrono::steady_clock::now() + kDescriptorPatience;
  for (std::uint32_t waits = 0;;) {
    auto journaled = saver_.journal(keys);
    if (journaled.ok()) return {};
    // The journal cannot take it: a save of downloads.json takes the state as it is now.
    const SaveFailures failures = save_state();
    if (!failures.state) return {};
    const bool waits_for_descriptors = journaled.error().is_out_of_descriptors() &&
                                       std::chrono::steady_clock::now() < patience_ends;
    if (waits_for_descriptors && waits == 0) {
      log::get(log::kManager)->info(manager_texts::kSaveWaitingForDescriptors);
    }
    if (!waits_for_descriptors || !cancel.sleep_for(descriptor_wait(++waits))) {
      return EngineError::other(
          cannot_save_text(manager_texts::kCannotSaveList, journaled.error(), failures.text));
    }
  }
}

bool Manager::wait_saved(const SharedRecord& record, const CancellationToken& cancel) {
  const std::uint64_t id = with_record(record, [](const DownloadRecord& r) { return r.id; });
  std::optional<std::string> shown;
  for (;;) {
    if (cancel.is_cancelled()) return false;
    auto durable = make_durable({JournalKey::download(id)}, cancel);
    std::unique_lock lock(saves_ended_mutex_);
    const std::uint64_t ended = saves_ended_;
    lock.unlock();
    if (durable.ok()) {
      if (shown) {
        with_record(record, [&](DownloadRecord& r) {
          if (r.error == shown) r.error.reset();
        });
      }
      return true;
    }
    // No file of the download's is made before its record is on disk: it waits, saying why, and
    // tries again once the next save has ended (a failed save is tried again every second).
    const std::string why = durable.error().to_string();
    if (shown != why) {
      log::get(log::kManager)->warn(manager_texts::kWaitingForSave, id, why);
      with_record(record, [&](DownloadRecord& r) { r.error = why; });
      shown = why;
    }
    mark_state_dirty();
    lock.lock();
    if (!cancel.wait(saves_ended_cv_, lock, [&] { return saves_ended_ > ended; })) return false;
  }
}

HttpClient Manager::client() {
  std::shared_lock lock(client_mutex_);
  return client_;
}

Settings Manager::settings() {
  std::lock_guard lock(state_mutex_);
  return state_->settings;
}

std::vector<Queue> Manager::queues() {
  std::lock_guard lock(state_mutex_);
  return state_->queues;
}

ManagerActivity Manager::activity() {
  std::lock_guard lock(state_mutex_);
  ManagerActivity a;
  for (const auto& [id, e] : state_->jobs) {
    a.running += e.running() ? 1 : 0;
    a.waiting += e.waiting ? 1 : 0;
  }
  for (const auto& q : state_->queues) a.running_queues += q.running ? 1 : 0;
  a.ending = ending_tasks_;
  return a;
}

void Manager::emit(EngineEvent event) {
  if (!on_event_ || !*on_event_) return;
  try {
    (*on_event_)(std::move(event));
  } catch (...) {
    // The receiver's trouble is its own; the Manager's work goes on.
  }
}

void Manager::emit_all(std::vector<EngineEvent> events) {
  for (auto& e : events) emit(std::move(e));
}

DownloadSnapshot Manager::snapshot_locked(const JobEntry& entry) {
  DownloadSnapshot snap = make_download_snapshot(copy_record(entry.record), entry.running(),
                                                 entry.speed, entry.stats->active.load());
  if (entry.running()) {
    if (auto waits = entry.stats->retry_waits.current()) {
      snap.retry_error = std::move(waits->error);
      snap.retry_in = waits->next_try_in;
    }
  }
  return snap;
}

}  // namespace vyk
