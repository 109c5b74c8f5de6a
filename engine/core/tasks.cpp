#include "engine/core/tasks.h"

#include <atomic>

#include "engine/core/log.h"

namespace vyk {

std::string describe_exception(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
  return "unknown exception";
}

namespace {
// The count of detached tasks. Never destroyed: a detached thread may still report its end while
// the program's static objects are being destroyed at exit.
struct SpawnedTasks {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;  // guarded by mutex
};
SpawnedTasks& spawned() {
  static auto* tasks = new SpawnedTasks;
  return *tasks;
}

void spawned_task_ended() {
  SpawnedTasks& tasks = spawned();
  // Notified under the lock: a waiter that wakes may let the program end.
  std::lock_guard lock(tasks.mutex);
  --tasks.count;
  tasks.ended.notify_all();
}
}  // namespace

void spawn(std::function<void()> task) {
  {
    std::lock_guard lock(spawned().mutex);
    ++spawned().count;
  }
  auto run = [task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      log::get(log::kManager)
          ->error("task crashed: {}", describe_exception(std::current_exception()));
    }
    // The captures go before the count says the task ended.
    task = nullptr;
    spawned_task_ended();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (...) {
    spawned_task_ended();
    throw;
  }
}

std::size_t running_spawned_tasks() {
  std::lock_guard lock(spawned().mutex);
  return spawned().count;
}

bool wait_for_spawned_tasks(std::chrono::steady_clock::time_point deadline) {
  SpawnedTasks& tasks = spawned();
  std::unique_lock lock(tasks.mutex);
  return tasks.ended.wait_until(lock, deadline, [&] { return tasks.count == 0; });
}

bool Interval::tick(const CancellationToken& token) {
  const auto now = std::chrono::steady_clock::now();
  if (!next_) {
    next_ = now + period_;
    return !token.is_cancelled();
  }
  const auto due = *next_;
  if (!token.sleep_until(due)) return false;
  const auto after = std::chrono::steady_clock::now();
  // Skip the ticks that passed while the caller was busy: the next one is the first period
  // boundary after now.
  auto next = due + period_;
  if (next <= after) next += ((after - next) / period_ + 1) * period_;
  next_ = next;
  return true;
}

BlockingPool& BlockingPool::instance() {
  static BlockingPool pool;
  return pool;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  // Workers are detached; give them a moment to leave so no thread touches a destroyed pool.
  cv_.wait_for(lock, std::chrono::seconds(5), [this] { return threads_ == 0; });
}

void BlockingPool::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // Idle workers may not have woken for earlier posts yet, so compare with the queue's length.
  if (queue_.size() > idle_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  } else {
    cv_.notify_one();
  }
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool got = cv_.wait_for(lock, std::chrono::seconds(10),
                                  [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!got || queue_.empty()) break;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (...) {
      log::get(log::kManager)
          ->error("blocking task crashed: {}", describe_exception(std::current_exception()));
    }
    lock.lock();
  }
  --threads_;
  cv_.notify_all();
}

}  // namespace vyk
