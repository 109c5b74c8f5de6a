/*
 * Counts waiting time against a limit, dividing the real time between two looks by the load per
 * processor.
 */
#include "tests/support/patience.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace vyk::test {

double slowness() {
  double load[1] = {0};
  if (::getloadavg(load, 1) != 1) return 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  int processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (processors <= 0)
    processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1.0, load[0] / processors);
}

Patience::Patience(std::chrono::milliseconds idle_limit)
    : left_(idle_limit), last_(std::chrono::steady_clock::now()) {}

bool Patience::over() {
  const auto now = std::chrono::steady_clock::now();
  // With a load of 8 on 4 processors, 3 s of real time use up 1.5 s of the limit.
  left_ -= std::chrono::duration<double>(now - last_) / slowness();
  last_ = now;
  return left_.count() <= 0;
}

}  // namespace vyk::test
