// A Manager in a process of its own that moves one download and then waits to be killed, for the
// test of what a crash right after a move's answer leaves.
//
//   vyk_manager_move_runner DATA_DIR ID DIR NAME
//
// Prints "moved" (or the failure's text) on a line of its own once move_rename has answered, then
// sleeps until it is killed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/manager/manager.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: vyk_manager_move_runner DATA_DIR ID DIR NAME\n", stderr);
    return 2;
  }
  auto manager = vyk::Manager::start(argv[1], {});
  if (!manager.ok()) {
    std::fprintf(stderr, "%s\n", manager.error().to_string().c_str());
    return 1;
  }
  const auto moved =
      manager.value()->move_rename(std::strtoull(argv[2], nullptr, 10), argv[3], argv[4]);
  std::printf("%s\n", moved.ok() ? "moved" : moved.error().to_string().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
