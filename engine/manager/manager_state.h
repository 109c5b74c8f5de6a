#pragma once
// The Manager's state behind its state lock (internal to the manager's sources).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/manager/manager.h"
#include "engine/manager/unique_name.h"

namespace vyk {

using SharedRecord = std::shared_ptr<LockedRecord>;

inline SharedRecord make_shared_record(DownloadRecord record) {
  auto shared = std::make_shared<LockedRecord>();
  shared->record = std::move(record);
  return shared;
}

// Runs `fn` on a download's record under the record's lock.
template <class F>
auto with_record(const SharedRecord& record, F&& fn) {
  std::lock_guard lock(record->mutex);
  return fn(record->record);
}

inline DownloadRecord copy_record(const SharedRecord& record) {
  return with_record(record, [](const DownloadRecord& r) { return r; });
}

enum class Removal : std::uint8_t { None, Keep, Delete };

// What was last asked of a download: to stop; to run now, started directly (it counts against
// `max_concurrent` and waits for a free slot); or to run when a queue that lists it runs. Only the
// end of a task that was stopped reads it (Manager::settle_stopped_locked): a start that came
// while the task was still ending is carried out then.
enum class Manager::Wish : std::uint8_t { Stop, Start, Queue };

// Why a change could not be put on disk (make_durable): `what` (manager_texts::kCannotSaveList or
// kCannotSaveSettings), then the full disk in words (manager_texts::kDiskFull) when the journal
// found it full, else the failed save's text, else the journal's.
std::string cannot_save_text(std::string_view what, const EngineError& journal,
                             const std::string& save);

// Threads that make a long history ready: its records at start, its index of names at the first
// add.
inline constexpr unsigned kMostStartThreads = 8;

struct Manager::JobEntry {
  // Present while the download waits for a free slot; orders the waiting downloads.
  std::optional<std::uint64_t> waiting;
  // The ticker's speed samples of the current run, oldest first (about seven). A vector, which
  // takes no memory while empty: a history of 100,000 downloads has as many entries.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> samples;
  SharedRecord record;
  std::shared_ptr<LiveStats> stats;
  // Present exactly while the download's task runs.
  std::optional<CancellationToken> cancel;
  double speed = 0.0;
  std::uint64_t last_bytes = 0;
  std::uint32_t queue_retries = 0;
  // The running task counts against the setting `max_concurrent`.
  bool counted = false;
  Removal removal = Removal::None;
  Wish wish = Wish::Stop;

  bool running() const { return cancel.has_value(); }
  // Running, but stopped: the task is still ending.
  bool ending() const { return cancel.has_value() && cancel->is_cancelled(); }
};

struct Manager::State {
  std::vector<Queue> queues;
  Settings settings;
  std::map<std::uint64_t, JobEntry> jobs;
  std::uint64_t next_id = 1;
  std::uint64_t wait_counter = 0;

  // The downloads claimed to run since they were last looked at (look_at_started). A running job
  // may change its download's file name (a stream names its output, the final rename may settle
  // on a numbered name), and a task that ends with a removal takes its download out of `jobs`;
  // neither tells the state. Every running download is in here.
  std::set<std::uint64_t> started;
  // Who owns which target, for the free-name search; built on its first use, then kept by add,
  // remove and move, and by look_at_started for what the jobs changed.
  ReservedNames names;
  bool names_built = false;
  // Wait number → id of the downloads that wait for a free slot, in their order. Marks cleared
  // elsewhere (a pause, a removal, a start) leave an entry behind that the pump passes over.
  std::map<std::uint64_t, std::uint64_t> waiting_order;
  // The running queues that completed a download since they were started: only these carry out
  // their action when they finish. A queue started with nothing to do never shuts the computer
  // down.
  std::set<std::uint64_t> delivered;

  Queue* find_queue(std::uint64_t id) {
    for (auto& q : queues) {
      if (q.id == id) return &q;
    }
    return nullptr;
  }
  JobEntry* find(std::uint64_t id) {
    auto it = jobs.find(id);
    return it == jobs.end() ? nullptr : &it->second;
  }
  // Brings `names` up to date for the downloads in `started` and forgets those that no longer
  // run; costs as many record reads as there are downloads in `started`.
  void look_at_started();
  // `names`, built when it is not yet (every download's target).
  ReservedNames& current_names();
  std::size_t counted_running() {
    look_at_started();
    std::size_t n = 0;
    for (const std::uint64_t id : started) {
      const JobEntry* e = find(id);
      n += (e != nullptr && e->running() && e->counted) ? 1 : 0;
    }
    return n;
  }
  // Takes every occurrence of `id` out of every queue.
  void drop_from_queues(std::uint64_t id) {
    for (auto& q : queues) std::erase(q.items, id);
  }
  // Whether a queue lists `id` among its items: only then can a queue ever start it.
  bool listed(std::uint64_t id) const {
    return std::any_of(queues.begin(), queues.end(), [&](const Queue& q) {
      return std::find(q.items.begin(), q.items.end(), id) != q.items.end();
    });
  }
  bool listed_in(std::uint64_t queue_id, std::uint64_t id) const {
    return std::any_of(queues.begin(), queues.end(), [&](const Queue& q) {
      return q.id == queue_id && std::find(q.items.begin(), q.items.end(), id) != q.items.end();
    });
  }
  // A download that is queued waits either for a free slot (its waiting mark) or for a queue that
  // lists it; nothing else would ever start it. Those of `ids` left queued for a queue that no
  // longer lists them (the queue was deleted, or edited without them) become paused: they start
  // when the user asks. A running one is settled when its task ends.
  void pause_unlisted(const std::vector<std::uint64_t>& ids);
};

// The Manager's threads that have not yet ended: the ticker, the scheduler and
// re-synchronisations (background), and the tasks of running downloads. Kept apart from the
// Manager: a task lets go of the Manager before it counts itself ended, so that once the shutdown
// has seen them all end, none of them is left to use the data folder, the log or the event
// callback, nor to destroy the Manager behind its owner's back.
struct Manager::Tasks {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t background = 0;  // guarded by mutex
  std::size_t downloads = 0;   // guarded by mutex

  std::size_t& count(TaskKind kind) {
    return kind == TaskKind::Background ? background : downloads;
  }
  void begin(TaskKind kind) {
    std::lock_guard lock(mutex);
    ++count(kind);
  }
  void end(TaskKind kind) {
    std::lock_guard lock(mutex);
    --count(kind);
    ended.notify_all();
  }
};

// A task claimed under the state lock, launched after it is released.
struct Manager::Spawn {
  std::uint64_t id = 0;
  JobContext context;
};

// What a request did that is reported once the lock is released: a task to launch, or a download
// that now waits for a free slot.
struct Manager::Begun {
  std::optional<Spawn> spawn;
  bool waits = false;
};

// The connection limit of a download: its own when set, else the setting; within 1..64.
inline std::uint32_t connection_limit_for(const std::optional<std::uint32_t>& own,
                                          std::uint32_t setting) {
  return clamp_connection_limit(own.value_or(setting));
}

// Forgets a download's progress: size, final address, validators, finish time, error, bytes and
// ranges (and a stream's piece counts). Address, name, folder, status and options stay.
void reset_progress(DownloadRecord& record);

}  // namespace vyk
