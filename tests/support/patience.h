#pragma once
// Limits on waits that only a hang reaches, on an idle machine and on a busy one. Tests wait for
// events; a limit only ends a wait whose event never comes. CI runs beside other jobs, where a
// step that takes a second here takes ten, so a wait counts its time by how busy the machine was
// meanwhile: the tasks that ran or waited to run per processor over the last minute (at least 1).
//
//   test::Patience patience(10s);
//   while (!done()) { if (patience.over()) return false; ...wait a little... }

#include <chrono>

namespace vyk::test {

// How many times longer than on an idle machine a step takes now, roughly.
double slowness();

class Patience {
 public:
  explicit Patience(std::chrono::milliseconds idle_limit);
  // Whether the limit has passed, each stretch of time since the last look counted by the
  // machine's slowness at that look.
  bool over();

 private:
  std::chrono::duration<double> left_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vyk::test
