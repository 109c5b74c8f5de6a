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
std::atomic<std::size_t> g_spawned{0};
}

void spawn(std::function<void()> task) {
  g_spawned.fetch_add(1);
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      log::get(log::kManager)->error("task crashed: {}", describe_exception(std::current_exception()));
    }
    g_spawned.fetch_sub(1);
  }).detach();
}

std::size_t running_spawned_tasks() { return g_spawned.load(); }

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
      log::get(log::kManager)->error("blocking task crashed: {}",
                                     describe_exception(std::current_exception()));
    }
    lock.lock();
  }
  --threads_;
  cv_.notify_all();
}

}  // namespace vyk
