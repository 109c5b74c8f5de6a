// Editing the list of queues: create or change, delete, put downloads in or out, reorder.

#include <algorithm>
#include <unordered_set>

#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"

namespace vyk {

// Changes the queue in place when its id is found; id 0 or an unknown id adds a new one. A changed
// queue keeps its own running and builtin values, whatever the argument holds. The answer is a
// copy taken under the lock.
Result<Queue> Manager::save_queue(Queue queue) {
  Queue stored;
  std::vector<JournalKey> keys;
  {
    std::lock_guard lock(state_mutex_);
    Queue* existing = queue.id != 0 ? state_->find_queue(queue.id) : nullptr;
    if (existing != nullptr) {
      existing->name = std::move(queue.name);
      // Kept aside because pause_unlisted needs the old items after the new list is in place. With
      // {1, 2, 3} replaced by {2, 3}, only 1 can be paused, and only if no other queue lists it.
      std::vector<std::uint64_t> dropped = std::move(existing->items);
      existing->items = std::move(queue.items);
      existing->schedule = std::move(queue.schedule);
      // A limit of 0 is stored as 1, so the queue can still run something.
      existing->max_concurrent = std::max<std::uint32_t>(queue.max_concurrent, 1);
      stored = *existing;
      state_->pause_unlisted(dropped);
      // The items it no longer lists go to disk as they now stand (paused unless another queue
      // lists them).
      for (const std::uint64_t id : dropped) {
        if (state_->find(id) != nullptr) keys.push_back(JournalKey::download(id));
      }
    } else {
      std::uint64_t largest = 0;
      for (const auto& q : state_->queues) largest = std::max(largest, q.id);
      // One more would wrap to 0, the id that asks for a new queue. Otherwise ids 1 and 4 give 5.
      if (largest == UINT64_MAX)
        return EngineError::other(std::string(manager_texts::kNoQueueIdLeft));
      queue.id = largest + 1;
      queue.running = false;
      queue.builtin = false;
      state_->queues.push_back(queue);
      stored = std::move(queue);
    }
  }
  mark_state_dirty();
  keys.push_back(JournalKey::queue(stored.id));
  VYK_TRY_VOID(make_durable(keys));
  emit(QueuesChangedEvent{});
  return stored;
}

Result<void> Manager::delete_queue(std::uint64_t queue_id) {
  std::vector<JournalKey> keys{JournalKey::queue(queue_id)};
  {
    std::lock_guard lock(state_mutex_);
    const Queue* q = state_->find_queue(queue_id);
    if (q == nullptr) return EngineError::not_found();
    if (q->builtin) return EngineError::other(std::string(manager_texts::kBuiltinQueueKept));
    // A copy, since erasing the queue leaves q dangling and the items are needed afterwards.
    const std::vector<std::uint64_t> items = q->items;
    std::erase_if(state_->queues, [&](const Queue& x) { return x.id == queue_id; });
    state_->delivered.erase(queue_id);
    // Running items go on to their end; the others wait for the user, not for a queue.
    for (const std::uint64_t id : items) {
      keys.push_back(JournalKey::download(id));
      if (JobEntry* e = state_->find(id)) {
        with_record(e->record, [](DownloadRecord& r) { r.queue_id.reset(); });
      }
    }
    // Runs once the queue is gone from the list; before that, its items would still count as
    // listed and none would be paused.
    state_->pause_unlisted(items);
  }
  mark_state_dirty();
  VYK_TRY_VOID(make_durable(keys));
  emit(QueuesChangedEvent{});
  return {};
}

Result<void> Manager::set_queue(const std::vector<std::uint64_t>& ids,
                                std::optional<std::uint64_t> queue_id) {
  std::vector<JournalKey> keys;
  {
    std::lock_guard lock(state_mutex_);
    // Checked before anything is altered, so an unknown target leaves every queue as it was.
    if (queue_id && state_->find_queue(*queue_id) == nullptr) {
      return EngineError::other(std::string(manager_texts::kQueueNotFound));
    }
    // The ids leave every queue, the target included, before they are appended to it. Putting 1
    // into {1, 2, 3} therefore gives {2, 3, 1}.
    for (auto& q : state_->queues) {
      const std::size_t erased = std::erase_if(q.items, [&](std::uint64_t item) {
        return std::find(ids.begin(), ids.end(), item) != ids.end();
      });
      const bool target = queue_id && q.id == *queue_id;
      if (target) q.items.insert(q.items.end(), ids.begin(), ids.end());
      if (erased > 0 || target) keys.push_back(JournalKey::queue(q.id));
    }
    for (const std::uint64_t id : ids) {
      JobEntry* e = state_->find(id);
      if (e == nullptr) continue;
      // Cleared first, because ask_locked leaves a download that waits for a direct slot as it is.
      // The entry left in waiting_order is dropped by pump.
      e->waiting.reset();
      with_record(e->record, [&](DownloadRecord& r) { r.queue_id = queue_id; });
      // Queued for its new queue, also when it is still ending after a stop.
      if (queue_id) (void)ask_locked(id, *e, Wish::Queue);
    }
    if (!queue_id) state_->pause_unlisted(ids);
  }
  mark_state_dirty();
  for (const std::uint64_t id : ids) keys.push_back(JournalKey::download(id));
  VYK_TRY_VOID(make_durable(keys));
  emit(QueuesChangedEvent{});
  emit(ListChangedEvent{});
  return {};
}

Result<void> Manager::move_in_queue(std::uint64_t queue_id, std::uint64_t id, std::int32_t delta) {
  {
    std::lock_guard lock(state_mutex_);
    Queue* q = state_->find_queue(queue_id);
    if (q == nullptr) return EngineError::not_found();
    auto it = std::find(q->items.begin(), q->items.end(), id);
    if (it == q->items.end()) return EngineError::not_found();
    const auto count = static_cast<std::int64_t>(q->items.size());
    const auto i = static_cast<std::int64_t>(it - q->items.begin());
    q->items.erase(it);
    // count still includes the moved item, so count - 1 is the end of the shortened list: the
    // first of three moved by 5 is clamped to 2 and lands last. The 64-bit sum cannot overflow for
    // a 32-bit delta.
    const std::int64_t to = std::clamp<std::int64_t>(i + delta, 0, count - 1);
    q->items.insert(q->items.begin() + to, id);
  }
  mark_state_dirty();
  VYK_TRY_VOID(make_durable({JournalKey::queue(queue_id)}));
  emit(QueuesChangedEvent{});
  return {};
}

// Needs the state lock held and the queue lists already edited. Only a Queued status changes;
// running downloads and those waiting for a direct slot are passed over.
void Manager::State::pause_unlisted(const std::vector<std::uint64_t>& ids) {
  // Looked up in one set: a queue of many thousand items is deleted in one pass over them.
  std::unordered_set<std::uint64_t> in_queues;
  for (const auto& q : queues) in_queues.insert(q.items.begin(), q.items.end());
  for (const std::uint64_t id : ids) {
    JobEntry* e = find(id);
    if (e == nullptr || e->running() || e->waiting || in_queues.contains(id)) continue;
    with_record(e->record, [](DownloadRecord& r) {
      if (r.status == DownloadStatus::Queued) r.status = DownloadStatus::Paused;
    });
  }
}

}  // namespace vyk
