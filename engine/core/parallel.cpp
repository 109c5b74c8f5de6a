/*
 * Cuts an index range into contiguous shares and runs a callback on each, the first on the calling
 * thread. The threads share the callback and one mutex-guarded slot for the first exception.
 */
#include "engine/core/parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vyk {

void parallel_shares(std::size_t count, unsigned most_threads,
                     const std::function<void(std::size_t, std::size_t)>& work,
                     std::size_t least_per_thread) {
  if (count == 0) return;
  const std::size_t by_size =
      std::max<std::size_t>(1, count / std::max<std::size_t>(1, least_per_thread));
  // hardware_concurrency() may return 0 when unknown; the lower bound of 1 covers that.
  const std::size_t threads = std::clamp<std::size_t>(
      std::min<std::size_t>({most_threads, std::thread::hardware_concurrency(), by_size}), 1,
      count);
  // Rounded up, so fewer shares than threads may result: 5 items over 4 threads give 2, 2 and 1.
  const std::size_t share = (count + threads - 1) / threads;

  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto run = [&](std::size_t from, std::size_t to) {
    try {
      work(from, to);
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  started.reserve(threads);
  for (std::size_t from = share; from < count; from += share) {
    const std::size_t to = std::min(from + share, count);
    try {
      started.emplace_back(run, from, to);
    } catch (const std::system_error&) {
      run(from, to);
    }
  }
  run(0, std::min(share, count));
  // Joined before any rethrow, because the threads use this frame's locals by reference.
  for (auto& t : started) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vyk
