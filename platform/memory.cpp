#include "platform/memory.h"

#include <malloc.h>

namespace vyk::platform {

void return_large_blocks_to_the_system() {
  // Setting the bound also stops glibc from moving it.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
}

}  // namespace vyk::platform
