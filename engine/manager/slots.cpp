// Which downloads run: direct starts under the setting `max_concurrent` (0: no limit), waiting in
// the order they were started when no slot is free; queue items under their queue's own limit;
// and the end of a queue with its action.
//
// Every decision to run a download and the claim of its slot (the entry gets its token) happen in
// one hold of the state lock, so two starts on different threads can never both take the last
// slot. Only the thread of the task itself is started after the lock is released.
//
// The last request wins. Every start and stop of a download, whoever asks (the user, Start all
// and Pause all, a queue and its timetable, the resume at start), goes through ask_locked, which
// records the wish and does at once what can be done. A stopped task does not end at once: its
// job must notice the token first. A start that arrives meanwhile cannot start anything yet, so
// the task reads the wish as it ends (settle_stopped_locked) and carries it out then. A stop and
// a start a moment apart therefore end as the later one asked, however the task's end falls
// between them.

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/tasks.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/transfer/job_texts.h"
#include "platform/power.h"

namespace vyk {

std::optional<Manager::Spawn> Manager::claim_locked(std::uint64_t id, bool counted) {
  // Nothing new starts once the shutdown has begun: it cancels only the tokens it finds.
  if (shutting_down_.load()) return std::nullopt;
  JobEntry* e = state_->find(id);
  if (e == nullptr || e->running() || e->removal != Removal::None) return std::nullopt;

  CancellationToken token;
  e->cancel = token;
  state_->started.insert(id);
  e->waiting.reset();
  e->counted = counted;
  e->wish = counted ? Wish::Start : Wish::Queue;
  e->speed = 0.0;
  e->last_bytes = e->stats->bytes.load();
  e->samples.clear();

  const Settings& s = state_->settings;
  const std::uint32_t limit = with_record(e->record, [&](DownloadRecord& r) {
    if (r.status == DownloadStatus::Completed) reset_progress(r);
    r.status = DownloadStatus::Connecting;
    r.error.reset();
    return connection_limit_for(r.max_connections, s.max_connections);
  });
  e->stats->connection_limit.store(limit);

  Spawn spawn;
  spawn.id = id;
  JobContext& c = spawn.context;
  c.record = e->record;
  c.transfer.stats = e->stats;
  c.transfer.limiter = limiter_;
  c.transfer.cancel = token;
  c.on_save = [dirty = state_dirty_] { dirty->store(true); };
  c.download_dir = s.download_dir;
  c.min_segment = min_segment_from_kib(s.min_segment_kib);
  c.transfer.read_timeout = read_timeout_from_secs(s.read_timeout_secs);
  c.transfer.max_retries = s.max_retries;
  {
    std::shared_lock client_lock(client_mutex_);
    c.transfer.client = client_;
  }
  return spawn;
}

void Manager::launch(std::vector<Spawn> spawns) {
  for (auto& s : spawns) {
    emit(ListChangedEvent{});
    const std::uint64_t id = s.id;
    try {
      spawn_task(TaskKind::Download, [s = std::move(s)](Manager& m) mutable {
        m.download_task(s.id, std::move(s.context));
      });
    } catch (const std::exception& ex) {
      // No thread for the task: its slot must not stay taken.
      finish_task(id, EngineError::other(fmt::format(job_texts::kWorkerCrashed, ex.what())));
    }
  }
}

Manager::Begun Manager::ask_locked(std::uint64_t id, JobEntry& e, Wish wish) {
  e.wish = wish;
  Begun begun;
  switch (wish) {
    case Wish::Stop:
      e.waiting.reset();
      if (e.running()) {
        e.cancel->cancel();  // the task writes the status as it ends
      } else {
        with_record(e.record, [](DownloadRecord& r) {
          if (r.status == DownloadStatus::Queued) r.status = DownloadStatus::Paused;
        });
      }
      break;
    case Wish::Queue:
      // A running download is left to run (or, when it is ending, is queued as it ends); one
      // waiting for a slot keeps its place.
      if (e.running() || e.waiting) break;
      with_record(e.record, [](DownloadRecord& r) {
        if (r.status == DownloadStatus::Failed || r.status == DownloadStatus::Paused) {
          r.status = DownloadStatus::Queued;
        }
      });
      break;
    case Wish::Start:
      if (e.running() || e.waiting || e.removal != Removal::None) break;
      begun = start_locked(id, e);
      break;
  }
  return begun;
}

Manager::Begun Manager::ask_noting_locked(std::uint64_t id, JobEntry& e, Wish wish,
                                          std::vector<JournalKey>& changed) {
  const auto status = [&] {
    return with_record(e.record, [](const DownloadRecord& r) { return r.status; });
  };
  const DownloadStatus before = status();
  Begun begun = ask_locked(id, e, wish);
  if (status() != before) changed.push_back(JournalKey::download(id));
  return begun;
}

Manager::Begun Manager::start_locked(std::uint64_t id, JobEntry& e) {
  Begun begun;
  if (shutting_down_.load()) return begun;
  const std::uint32_t limit = state_->settings.max_concurrent;
  if (limit == 0 || state_->counted_running() < limit) {
    begun.spawn = claim_locked(id, true);
    return begun;
  }
  // The counter only grows within a run; it cannot come near its end.
  e.waiting = ++state_->wait_counter;
  state_->waiting_order.emplace(*e.waiting, id);
  with_record(e.record, [](DownloadRecord& r) {
    r.status = DownloadStatus::Queued;
    r.error.reset();
  });
  begun.waits = true;
  return begun;
}

Manager::Begun Manager::settle_stopped_locked(std::uint64_t id, JobEntry& e) {
  Wish wish = e.wish;
  // Queued for a queue that no longer lists it, it would wait for good.
  if (wish == Wish::Queue && !state_->listed(id)) wish = e.wish = Wish::Stop;
  with_record(e.record, [&](DownloadRecord& r) {
    r.status = wish == Wish::Queue ? DownloadStatus::Queued : DownloadStatus::Paused;
  });
  // Started again at once when a slot is free (its own just came free), else in the order.
  return wish == Wish::Start ? start_locked(id, e) : Begun{};
}

Manager::JobEntry* Manager::find_stopped_locked(std::unique_lock<std::mutex>& lock,
                                                std::uint64_t id) {
  // A job notices its token within moments; one that does not in this time is refused as running.
  constexpr auto kStoppingWait = std::chrono::seconds(5);
  JobEntry* e = state_->find(id);
  if (e == nullptr || !e->ending()) return e;
  task_ended_.wait_for(lock, kStoppingWait, [&] {
    e = state_->find(id);
    return e == nullptr || !e->ending();
  });
  return e;
}

Result<void> Manager::start_download(std::uint64_t id) {
  return start_download(id, true);
}

Result<void> Manager::start_download(std::uint64_t id, bool durable_now) {
  Begun begun;
  {
    std::lock_guard lock(state_mutex_);
    JobEntry* e = state_->find(id);
    if (e == nullptr) return EngineError::not_found();
    begun = ask_locked(id, *e, Wish::Start);
  }
  // Started (or waiting) on disk as it is answered, so that a start after a crash resumes it. A
  // start that comes while the download is still ending is carried out as it ends, and goes to
  // disk with that end (finish_task).
  Result<void> durable;
  if (durable_now && (begun.waits || begun.spawn)) {
    durable = make_durable({JournalKey::download(id)});
  }
  if (begun.waits) {
    mark_state_dirty();
    emit(ListChangedEvent{});
  }
  if (begun.spawn) {
    std::vector<Spawn> one;
    one.push_back(std::move(*begun.spawn));
    launch(std::move(one));
  }
  return durable;
}

void Manager::pump() {
  std::vector<Spawn> spawns;
  std::vector<std::pair<std::uint64_t, PostAction>> finished;
  {
    std::lock_guard lock(state_mutex_);
    if (shutting_down_.load()) return;
    State& st = *state_;

    const std::uint32_t limit = st.settings.max_concurrent;
    const std::size_t counted = st.counted_running();
    const std::size_t free_direct = limit == 0 ? SIZE_MAX : (counted < limit ? limit - counted : 0);

    // The first waiting downloads, as many as slots are free; marks that went meanwhile leave
    // entries that are dropped on the way.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> waiting;  // (number, id)
    for (auto it = st.waiting_order.begin();
         it != st.waiting_order.end() && waiting.size() < free_direct;) {
      const auto [number, id] = *it;
      const JobEntry* e = st.find(id);
      if (e == nullptr || e->waiting != number) {
        it = st.waiting_order.erase(it);
        continue;
      }
      if (!e->running()) waiting.emplace_back(number, id);
      ++it;
    }

    std::vector<std::uint64_t> queue_starts;
    for (auto& q : st.queues) {
      if (!q.running) continue;
      std::size_t running_items = 0;
      for (const std::uint64_t item : q.items) {
        const JobEntry* e = st.find(item);
        running_items += (e != nullptr && e->running()) ? 1 : 0;
      }
      const std::size_t cap = std::max<std::uint32_t>(q.max_concurrent, 1);
      std::size_t free_slots = running_items < cap ? cap - running_items : 0;
      std::size_t queued = 0;
      for (const std::uint64_t item : q.items) {
        const JobEntry* e = st.find(item);
        if (e == nullptr || e->running()) continue;
        const bool is_queued = with_record(
            e->record, [](const DownloadRecord& r) { return r.status == DownloadStatus::Queued; });
        if (!is_queued) continue;
        ++queued;
        if (free_slots > 0) {
          queue_starts.push_back(item);
          --free_slots;
        }
      }
      if (running_items == 0 && queued == 0) {
        q.running = false;
        const bool delivered = st.delivered.erase(q.id) > 0;
        finished.emplace_back(q.id, delivered ? q.schedule.on_complete : PostAction::None);
      }
    }

    for (const std::uint64_t id : queue_starts) {
      if (auto s = claim_locked(id, false)) spawns.push_back(std::move(*s));
    }
    for (const auto& [number, id] : waiting) {
      if (auto s = claim_locked(id, true)) spawns.push_back(std::move(*s));
    }
  }
  launch(std::move(spawns));
  for (const auto& [queue_id, action] : finished) run_post_action(queue_id, action);
}

void Manager::run_post_action(std::uint64_t queue_id, PostAction action) {
  log::get(log::kManager)->info(manager_texts::kQueueFinished, queue_id, log_name(action));
  emit(QueueFinishedEvent{queue_id, action});
  emit(QueuesChangedEvent{});
  if (action != PostAction::Shutdown && action != PostAction::Sleep &&
      action != PostAction::Hibernate) {
    return;
  }
  // The computer may be gone in a moment: the state goes to disk first.
  save_state();  // a failure is logged by the save; the action goes on
  std::error_code ec;
  switch (action) {
    case PostAction::Shutdown:
      ec = platform::power_off(manager_texts::kShutdownMessage);
      break;
    case PostAction::Sleep:
      ec = platform::suspend();
      break;
    default:
      ec = platform::hibernate();
      break;
  }
  if (ec) log::get(log::kManager)->error(manager_texts::kPostActionFailed, ec.message());
}

}  // namespace vyk
