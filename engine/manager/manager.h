#pragma once
// The Manager owns every download, every queue and the settings while the program runs. It
// decides which downloads run (the waiting order under `max_concurrent`, each queue's own limit),
// runs one task per running download, measures and reports progress every 500 ms, saves the
// state files at most once a second, runs queue timetables every 10 seconds, and stops in order.
//
// Lock order, outermost first: settings-update lock, state lock, one record lock at a time,
// client lock (read, only to copy the client out). A holder of a record lock never waits for the
// state lock; events are reported only after every lock is released. The saver's lock is taken
// only by saves, never while another lock is held, and saves take the state lock inside it. The
// journal's lock comes before the state lock (the journal takes the state of what it writes under
// its own lock, so its lines stand in the order of their states): nobody who holds the state lock
// or a record lock appends to the journal or saves. The lock of the saves' count is taken alone.
//
// Requests. Whatever starts or stops a download (the user, Start all and Pause all, a queue and its
// timetable, the resume at start) goes through one function (slots.cpp), and the last request
// wins, also one that comes while a stopped download is still ending. A queued download waits for
// a free slot or for a queue that lists it; one whose queue drops it is paused. A finished queue
// takes its action (shutdown, sleep, hibernate, exit) only when it completed a download since it
// was started.
//
// Saving. A change the user made (an add, a removal, a settings or queue edit, a move) is on disk
// before it is answered, and the end of a download before it is reported: each goes into the
// journal of the state files at once (make_durable); downloads.json and settings.json take it in
// with the next save, within about a second. A running download's progress is saved less often
// the larger downloads.json is (512 KiB a second on average, and at least a second apart), since a
// long history would otherwise be rewritten whole every second for the sake of one record; a crash
// loses at most that much progress, which the download fetches again. Before a download's task
// makes a file, its record as the task found it goes to disk in the journal of downloads.json
// (StateJournal), so that no file of the download's is ever on disk without a record that owns it,
// at the cost of a few milliseconds rather than a save.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/core/cancellation.h"
#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/manager/add_options.h"
#include "engine/manager/engine_event.h"
#include "engine/records/download_record.h"
#include "engine/records/queue.h"
#include "engine/records/settings.h"
#include "engine/records/state_files.h"
#include "engine/transfer/http_client.h"
#include "engine/transfer/job_context.h"
#include "engine/transfer/speed_limiter.h"
#include "platform/folder_lock.h"
#include "platform/local_time.h"

namespace vyk {

// What the Manager is started with besides its folder and callback. Tests replace the clock and
// the time zone of the scheduler to run a timetable without waiting for the wall clock.
struct ManagerOptions {
  // The current time (UTC); the scheduler converts it to local time with `zone`.
  std::function<std::chrono::system_clock::time_point()> clock;
  // The zone of the timetables; the system's when none is given.
  std::shared_ptr<const platform::TimeZone> zone;
  // The job of every download in place of the HTTP and HLS jobs; tests use it to make a job
  // misbehave (throw) in ways a real server cannot provoke.
  std::function<Result<JobOutcome>(JobContext&)> job;
  // The data folder's lock when the caller holds it already (the program takes it when it decides
  // to be the running instance); without it the Manager takes the lock itself.
  std::shared_ptr<platform::FolderLock> folder_lock;
};

// How much is going on; the headless driver ends when nothing runs, waits or is queued in a
// running queue.
struct ManagerActivity {
  std::size_t running = 0;
  std::size_t waiting = 0;
  std::size_t running_queues = 0;
  // Tasks whose job is over but whose end (its events, the next start) is still being reported.
  std::size_t ending = 0;
  bool idle() const { return running == 0 && waiting == 0 && running_queues == 0 && ending == 0; }
};

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  // Takes the lock of `data_dir` (created when missing), loads settings.json and downloads.json
  // from it, repairs what a cut-off run left behind, starts the ticker and the scheduler, and
  // resumes the downloads that were running or waiting when `resume_on_start` is set. A folder
  // whose lock another process holds (the program, another vyk-fetch) is refused at once: two
  // managers would each write their own list over the other's.
  static Result<std::shared_ptr<Manager>> start(const std::filesystem::path& data_dir,
                                                EventCallback on_event,
                                                ManagerOptions options = {});

  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Downloads.
  Result<DownloadSnapshot> add(AddOptions options);
  // Adds each of `batch` as `add` does, and puts them on disk together (one flush) before it
  // answers; an add after `stop` fired is refused as one during the exit is. The answers are in
  // the order of the batch.
  std::vector<Result<DownloadSnapshot>> add_all(std::vector<AddOptions> batch,
                                                const CancellationToken* stop = nullptr);
  Result<void> start_download(std::uint64_t id);
  Result<DownloadSnapshot> get(std::uint64_t id);
  std::vector<DownloadSnapshot> list();
  Result<void> pause(std::uint64_t id);
  void pause_all();
  // Never fails. With `delete_files`, a completed download's file goes only when it is the one the
  // download finished; the texts of those left ("… was left: …") are the answer.
  std::vector<std::string> remove(const std::vector<std::uint64_t>& ids, bool delete_files);
  Result<void> redownload(std::uint64_t id);
  Result<void> refresh_address(std::uint64_t id, const std::string& url);
  Result<void> move_rename(std::uint64_t id, const std::string& dir, const std::string& name);

  // Settings.
  Settings settings();
  Result<void> update_settings(Settings settings);

  // Queues.
  std::vector<Queue> queues();
  Result<void> start_queue(std::uint64_t queue_id);
  Result<void> stop_queue(std::uint64_t queue_id);
  Result<Queue> save_queue(Queue queue);
  Result<void> delete_queue(std::uint64_t queue_id);
  Result<void> set_queue(const std::vector<std::uint64_t>& ids,
                         std::optional<std::uint64_t> queue_id);
  Result<void> move_in_queue(std::uint64_t queue_id, std::uint64_t id, std::int32_t delta);

  // Starts waiting downloads and queue items while slots are free, and ends queues that have
  // nothing left (with their action).
  void pump();

  // The client of downloads, probes and re-synchronisation (a shared handle).
  HttpClient client();

  // Stops every download, waits up to 5 seconds for their tasks, saves, and lets go of the data
  // folder's lock (a lock the caller handed over stays with the caller). Blocks; call once
  // (a second call does nothing and reports nothing). What the last save could not write is
  // logged ("the last save before exit failed; …") and returned, for the caller to tell the user.
  SaveFailures shutdown();
  bool shutting_down() const { return shutting_down_.load(); }

  // Writes downloads.json, and settings.json when the settings changed since their last save.
  // A file that could not be written is marked to be saved again (the ticker retries it).
  SaveFailures save_state();

  // One pass of the timetable scheduler (the scheduler task runs one every 10 seconds).
  void run_scheduler_pass();

  ManagerActivity activity();
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  struct Private;
  struct JobEntry;
  struct State;
  struct Spawn;
  struct Begun;
  struct Tasks;
  enum class TaskKind : std::uint8_t { Background, Download };
  enum class Wish : std::uint8_t;

  Manager(std::filesystem::path data_dir, EventCallback on_event, ManagerOptions options);

  // Runs `task` on a thread of its own, counted in `tasks_` until it has let go of the Manager.
  void spawn_task(TaskKind kind, std::function<void(Manager&)> task);

  void emit(EngineEvent event);
  void emit_all(std::vector<EngineEvent> events);

  std::optional<Spawn> claim_locked(std::uint64_t id, bool counted);
  // Every start and stop of a download passes here, under the state lock (slots.cpp).
  Begun ask_locked(std::uint64_t id, JobEntry& entry, Wish wish);
  // ask_locked, adding the download to `changed` when its status changed now (for make_durable).
  Begun ask_noting_locked(std::uint64_t id, JobEntry& entry, Wish wish,
                          std::vector<JournalKey>& changed);
  Begun start_locked(std::uint64_t id, JobEntry& entry);
  Begun settle_stopped_locked(std::uint64_t id, JobEntry& entry);
  // The entry of `id` once its task has ended, when it was stopped and is still ending (a few
  // moments); nullptr when there is no such download.
  JobEntry* find_stopped_locked(std::unique_lock<std::mutex>& lock, std::uint64_t id);
  // An add up to its record in the list (checks, name, folder), not yet on disk or started.
  Result<std::uint64_t> insert_download(AddOptions& options);
  // start_download, putting the download's new state on disk now or leaving that to the caller.
  Result<void> start_download(std::uint64_t id, bool durable_now);
  void launch(std::vector<Spawn> spawns);
  void download_task(std::uint64_t id, JobContext context);
  void finish_task(std::uint64_t id, const Result<JobOutcome>& result);
  bool name_held_elsewhere(std::uint64_t id, const std::string& dir, const std::string& name);
  // Whether another download holds one of the temporary names of `record` (download `id`), taken
  // under the state lock now: for files deleted after the lock, when downloads removed in the
  // same breath no longer hold their names. Takes record locks: call without any.
  HeldElsewhere held_elsewhere_now_locked(std::uint64_t id, const DownloadRecord& record);
  void run_post_action(std::uint64_t queue_id, PostAction action);
  void ticker_task();
  void scheduler_task();
  void sync_task(std::uint64_t id, std::uint64_t queue_id);
  DownloadSnapshot snapshot_locked(const JobEntry& entry);
  void mark_state_dirty() { state_dirty_->store(true); }
  // Progress of running downloads and other changes that may wait for the slower saves.
  void mark_progress_dirty() { progress_dirty_->store(true); }
  // Puts the given downloads and queues as they stand now (a removed one as removed) on disk,
  // before the caller answers or goes on: one journal append with one flush, or when the journal
  // cannot take it, a save of downloads.json on this thread. Fails with the text of why neither
  // went through ("cannot save the download list: the disk is full"). A process out of file
  // descriptors first waits for them, up to a bound, or until `cancel` fires. Called without the
  // state lock or a record lock held.
  Result<void> make_durable(const std::vector<JournalKey>& keys,
                            const CancellationToken& cancel = CancellationToken());
  // The journal's source: how the downloads and queues of `keys` stand now.
  std::vector<JournalEntry> journal_entries(std::span<const JournalKey> keys);
  // Puts a download's record as it stands now on disk (make_durable) before its task makes a
  // file. While neither the journal nor a save can take it (a full disk), the download waits and
  // shows why in its record's error text, and tries again after each later save; true once it is
  // on disk, false when `cancel` fired first.
  bool wait_saved(const std::shared_ptr<LockedRecord>& record, const CancellationToken& cancel);
  // How long progress waits for its save: in proportion to downloads.json's last size.
  std::chrono::steady_clock::duration progress_save_interval() const;

  const std::filesystem::path data_dir_;
  // Held from the start until the end of the shutdown; no other manager writes the folder then.
  std::shared_ptr<platform::FolderLock> folder_lock_;
  const EventCallback on_event_;
  const ManagerOptions options_;
  StateSaver saver_;  // one save at a time
  std::shared_ptr<SpeedLimiter> limiter_;
  const std::shared_ptr<std::atomic<bool>> state_dirty_;
  const std::shared_ptr<std::atomic<bool>> progress_dirty_;
  std::atomic<bool> settings_dirty_{false};
  std::atomic<bool> shutting_down_{false};
  // Cancelled by the shutdown: ends the ticker, the scheduler and re-synchronisations at once.
  CancellationToken stop_;
  // The Manager's threads still running; the shutdown waits for them.
  const std::shared_ptr<Tasks> tasks_;

  std::mutex settings_update_mutex_;  // serialises update_settings
  std::mutex state_mutex_;
  std::unique_ptr<State> state_;  // guarded by state_mutex_
  std::size_t ending_tasks_ = 0;  // guarded by state_mutex_; see ManagerActivity::ending
  // Waited on with state_mutex_: a download's task has ended.
  std::condition_variable task_ended_;
  // Saves that have taken their copy of the state (each takes it in one hold of the state lock),
  // and of those the ones that have ended; saves run one at a time, so they end in order.
  std::uint64_t saves_taken_ = 0;  // guarded by state_mutex_
  std::mutex saves_ended_mutex_;
  std::condition_variable_any saves_ended_cv_;
  std::uint64_t saves_ended_ = 0;  // guarded by saves_ended_mutex_
  std::shared_mutex client_mutex_;
  HttpClient client_;           // guarded by client_mutex_
  std::mutex scheduler_mutex_;  // scheduler passes never overlap
};

}  // namespace vyk
