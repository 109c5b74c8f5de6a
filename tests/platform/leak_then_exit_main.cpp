// A program for the memory tests that ends the way our programs do, with _exit after the leak
// check: `leak` first drops the only pointer to a block, `clean` does not.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

// The block's address passes through here so that the optimizer cannot drop the allocation.
void* volatile g_block = nullptr;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_block = std::malloc(4096);
  if (std::strcmp(argv[1], "leak") == 0) {
    g_block = nullptr;
  } else if (std::strcmp(argv[1], "clean") != 0) {
    return 2;
  }
  vyk::platform::check_for_leaks_before_exit();
  _exit(0);
}
