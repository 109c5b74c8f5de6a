#pragma once
// Work over a long list split across threads: a history of 100,000 downloads is read, made ready
// and indexed at start, where a single thread would keep the user waiting.
//
//   parallel_shares(records.size(), 8, [&](std::size_t from, std::size_t to) { ... });
//
// Each share is a contiguous range; the calling thread takes the first and waits for the rest,
// so the work is done when the call returns. Shares must touch disjoint data.

#include <cstddef>
#include <functional>

namespace vyk {

// Runs `work(from, to)` over [0, count) in up to `most_threads` shares (fewer for a short list:
// below `least_per_thread` items a thread is not worth starting). A share whose thread could not
// be started runs on the calling thread. The first exception a share threw is rethrown once every
// share has ended.
void parallel_shares(std::size_t count, unsigned most_threads,
                     const std::function<void(std::size_t from, std::size_t to)>& work,
                     std::size_t least_per_thread = 1'000);

}  // namespace vyk
