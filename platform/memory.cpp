#include "platform/memory.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vyk::platform {

void return_large_blocks_to_the_system() {
  // Setting the bound also stops glibc from moving it.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
}

void return_free_memory_to_the_system() {
  ::malloc_trim(0);
}

void check_for_leaks_before_exit() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

}  // namespace vyk::platform
