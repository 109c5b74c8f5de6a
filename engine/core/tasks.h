#pragma once
// Tasks on plain threads: detached tasks spawned from any thread, task sets that own and join
// their tasks, interval timers, and a pool for blocking file work. A task that throws is reported
// as a crash (an error value), never as an exception crossing the thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include "engine/core/cancellation.h"
#include "engine/core/result.h"

namespace vyk {

// The text of an exception caught at a thread's entry.
std::string describe_exception(std::exception_ptr e);

// A task that threw instead of returning.
struct TaskCrash {
  std::string message;
};

// Runs `task` on a thread of its own, not awaited. A throw is logged as a crash.
void spawn(std::function<void()> task);
// Detached tasks still running (spawned through `spawn`).
std::size_t running_spawned_tasks();
// Waits until no task spawned through `spawn` runs any more, or until `deadline`; true when none
// runs. A task counts as ended once it has returned and its captures are destroyed, so a program
// (or a test) that waited here may destroy what its tasks used.
bool wait_for_spawned_tasks(std::chrono::steady_clock::time_point deadline);

// A set of tasks that share a cancellation token (a child of the one given). Results are taken in
// the order the tasks end. Destroying the set cancels its token and joins every task.
template <class T>
class TaskSet {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Joined = Result<Value, TaskCrash>;

  TaskSet() = default;
  explicit TaskSet(const CancellationToken& parent) : token_(parent.child()) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() {
    cancel();
    std::map<std::uint64_t, std::thread> threads;
    {
      std::lock_guard lock(shared_->mutex);
      threads.swap(threads_);
    }
    for (auto& [id, t] : threads) t.join();
  }

  const CancellationToken& token() const { return token_; }
  void cancel() const { token_.cancel(); }

  // `fn` is called with the set's token and returns T.
  template <class F>
  void spawn(F fn) {
    std::lock_guard lock(shared_->mutex);
    const std::uint64_t id = next_id_++;
    threads_.emplace(
        id, std::thread([shared = shared_, id, token = token_, fn = std::move(fn)]() mutable {
          std::optional<Joined> out;
          try {
            if constexpr (std::is_void_v<T>) {
              fn(token);
              out.emplace(Value{});
            } else {
              out.emplace(fn(token));
            }
          } catch (...) {
            out.emplace(TaskCrash{describe_exception(std::current_exception())});
          }
          std::lock_guard inner(shared->mutex);
          shared->done.emplace_back(id, std::move(*out));
          shared->cv.notify_all();
        }));
  }

  // Tasks spawned and not yet joined.
  std::size_t size() const {
    std::lock_guard lock(shared_->mutex);
    return threads_.size();
  }
  bool empty() const { return size() == 0; }

  // Waits for the next task to end and gives its result; nullopt when the set is empty.
  std::optional<Joined> join_next() {
    bool timed_out = false;
    return join_next_until(std::chrono::steady_clock::time_point::max(), timed_out);
  }

  // As join_next, but gives up at `deadline`; `timed_out` tells that nullopt from an empty set.
  std::optional<Joined> join_next_until(std::chrono::steady_clock::time_point deadline,
                                        bool& timed_out) {
    timed_out = false;
    std::unique_lock lock(shared_->mutex);
    if (threads_.empty()) return std::nullopt;
    if (!shared_->cv.wait_until(lock, deadline, [&] { return !shared_->done.empty(); })) {
      timed_out = true;
      return std::nullopt;
    }
    auto [id, result] = std::move(shared_->done.front());
    shared_->done.pop_front();
    auto node = threads_.extract(id);
    lock.unlock();
    node.mapped().join();
    return std::move(result);
  }

  // Joins every task, dropping their results.
  void join_all() {
    while (join_next()) {
    }
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<std::uint64_t, Joined>> done;
  };
  CancellationToken token_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::map<std::uint64_t, std::thread> threads_;  // guarded by shared_->mutex
  std::uint64_t next_id_ = 0;                     // guarded by shared_->mutex
};

// A periodic timer: the first tick comes at once; ticks missed while the caller was busy are
// skipped rather than fired in a burst.
class Interval {
 public:
  explicit Interval(std::chrono::steady_clock::duration period) : period_(period) {}
  // Waits for the next tick. False when the token was cancelled first.
  bool tick(const CancellationToken& token);

 private:
  std::chrono::steady_clock::duration period_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

// Runs blocking work (file operations, saves) off the caller's thread. Threads are made as needed
// and leave after a while idle, so one slow job never holds up another.
class BlockingPool {
 public:
  static BlockingPool& instance();
  void post(std::function<void()> work);
  ~BlockingPool();

 private:
  BlockingPool() = default;
  void worker();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
  bool stopping_ = false;
};

// Runs `fn` on the blocking pool; the future gives its result (or rethrows what it threw).
template <class F>
auto run_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto fut = task->get_future();
  BlockingPool::instance().post([task] { (*task)(); });
  return fut;
}

}  // namespace vyk
