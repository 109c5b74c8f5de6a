// Queue timetables: every 10 seconds each enabled schedule may start or stop its queue (each
// occurrence of a start or a stop fires once, timetable.h) and hand the queue's items to
// re-synchronisation, which re-probes a finished download and downloads it again when the
// server's copy changed. Also starting and stopping a queue.

#include "engine/core/log.h"
#include "engine/core/tasks.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/timetable.h"
#include "engine/transfer/deadline.h"
#include "engine/transfer/probe.h"
#include "platform/local_time.h"

namespace vyk {

namespace {
constexpr auto kSchedulerPeriod = std::chrono::seconds(10);
enum class QueueAction : std::uint8_t { Start, Stop };
}  // namespace

void Manager::scheduler_task() {
  Interval timer(kSchedulerPeriod);
  while (timer.tick(stop_)) {
    if (shutting_down_.load()) return;
    run_scheduler_pass();
  }
}

void Manager::run_scheduler_pass() {
  std::lock_guard pass(scheduler_mutex_);
  if (shutting_down_.load()) return;
  const auto now = options_.clock ? options_.clock() : std::chrono::system_clock::now();
  const platform::TimeZone& zone = options_.zone ? *options_.zone : platform::system_time_zone();
  const Timestamp now_utc_ts = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);

  std::vector<std::pair<std::uint64_t, QueueAction>> actions;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> syncs;  // (download id, queue id)
  bool stamped = false;
  {
    std::lock_guard lock(state_mutex_);
    for (auto& q : state_->queues) {
      const Schedule& s = q.schedule;
      if (!s.enabled) continue;
      if (const auto due = due_trigger(s, q.last_trigger, now, zone)) {
        stamped = true;
        q.last_trigger = trigger_stamp(*due);
        actions.emplace_back(
            q.id, due->label == TriggerLabel::Stop ? QueueAction::Stop : QueueAction::Start);
      }
      if (!s.sync_every_min) continue;
      if (q.last_sync) {
        // A time in the future counts as not passed.
        if (*q.last_sync > now_utc_ts) continue;
        const auto elapsed = std::chrono::floor<std::chrono::seconds>(now_utc_ts - *q.last_sync);
        const auto period = std::chrono::seconds(
            static_cast<std::int64_t>(std::max<std::uint32_t>(*s.sync_every_min, 1)) * 60);
        if (elapsed < period) continue;
      }
      if (q.items.empty()) continue;
      stamped = true;
      q.last_sync = now_utc_ts;
      for (const std::uint64_t item : q.items) syncs.emplace_back(item, q.id);
    }
  }
  for (const auto& [queue_id, action] : actions) {
    if (action == QueueAction::Stop) {
      (void)stop_queue(queue_id);
    } else {
      (void)start_queue(queue_id);
    }
  }
  for (const auto& [id, queue_id] : syncs) {
    try {
      spawn_task(TaskKind::Background,
                 [id = id, queue_id = queue_id](Manager& m) { m.sync_task(id, queue_id); });
    } catch (const std::exception&) {
      // Without a thread this item waits for the next period.
    }
  }
  // The timetable's stamps reach the file with the slower saves of progress. A pass that changed
  // nothing asks for no save: an idle program with queues writes nothing.
  if (stamped) mark_progress_dirty();
}

void Manager::sync_task(std::uint64_t id, std::uint64_t queue_id) {
  // The download as the probe's answer will be compared with it.
  std::optional<DownloadRecord> before;
  {
    std::lock_guard lock(state_mutex_);
    const JobEntry* e = state_->find(id);
    if (e == nullptr || e->running()) return;
    with_record(e->record, [&](const DownloadRecord& r) {
      if (r.status == DownloadStatus::Completed) before = r;
    });
    if (!before) return;
  }
  RequestContext request;
  request.url = before->url;
  request.headers = before->headers;
  request.referrer = before->referrer;
  std::chrono::seconds timeout;
  {
    std::lock_guard lock(state_mutex_);
    timeout = read_timeout_from_secs(state_->settings.read_timeout_secs);
  }
  // Shutdown does not wait for a re-synchronisation, but it does end its probe; and a server that
  // never answers must not hold a thread for good.
  auto probe = probe_http(client(), request, stop_, deadline_after(timeout));
  if (!probe.ok()) return;
  const HttpProbe& p = probe.value();
  const bool same_size = p.size == before->size;
  const bool same_etag = !p.etag || (before->etag && *before->etag == *p.etag);
  const bool same_modified =
      !p.last_modified || (before->last_modified && *before->last_modified == *p.last_modified);
  if (same_size && same_etag && same_modified) return;

  bool skipped = false;
  {
    std::lock_guard lock(state_mutex_);
    if (shutting_down_.load()) return;
    JobEntry* e = state_->find(id);
    // The answer was measured against the download as it stood before the probe. One that was
    // started meanwhile, or downloaded again, moved or given another address, has validators the
    // answer knows nothing of (it may well be the very copy the probe saw): it is left alone, and
    // the next period checks it afresh. A download removed meanwhile has nothing to reset.
    // Nor is one whose queue no longer lists it: queued, nothing would ever start it.
    const bool unlisted = e != nullptr && !state_->listed_in(queue_id, id);
    if (unlisted) skipped = true;
    if (!unlisted && e != nullptr && e->removal == Removal::None) {
      skipped = e->running() || e->waiting || !with_record(e->record, [&](DownloadRecord& r) {
                  if (r != *before) return false;
                  reset_progress(r);
                  r.status = DownloadStatus::Queued;
                  return true;
                });
    }
  }
  if (skipped) {
    log::get(log::kManager)->info(manager_texts::kSyncSkipped, id);
    return;
  }
  mark_state_dirty();
  emit(ListChangedEvent{});
  (void)start_queue(queue_id);
}

Result<void> Manager::start_queue(std::uint64_t queue_id) {
  std::vector<JournalKey> changed;
  {
    std::lock_guard lock(state_mutex_);
    Queue* q = state_->find_queue(queue_id);
    if (q == nullptr) return EngineError::not_found();
    // Its action waits for a download completed from now on.
    if (!q->running) state_->delivered.erase(q->id);
    q->running = true;
    for (const std::uint64_t item : q->items) {
      JobEntry* e = state_->find(item);
      if (e == nullptr) continue;
      e->queue_retries = 0;
      (void)ask_noting_locked(item, *e, Wish::Queue, changed);
    }
  }
  mark_state_dirty();
  // The items it queued are on disk as queued before the queue takes them.
  const auto durable = make_durable(changed);
  emit(QueuesChangedEvent{});
  pump();
  return durable;
}

Result<void> Manager::stop_queue(std::uint64_t queue_id) {
  std::vector<JournalKey> changed;
  {
    std::lock_guard lock(state_mutex_);
    Queue* q = state_->find_queue(queue_id);
    if (q == nullptr) return EngineError::not_found();
    q->running = false;
    for (const std::uint64_t item : q->items) {
      // Also an item the user started directly, or one waiting for a slot. A running one goes to
      // disk paused as its task ends.
      if (JobEntry* e = state_->find(item)) (void)ask_noting_locked(item, *e, Wish::Stop, changed);
    }
  }
  mark_state_dirty();
  const auto durable = make_durable(changed);
  emit(QueuesChangedEvent{});
  emit(ListChangedEvent{});
  return durable;
}

}  // namespace vyk
