#include "app/page_memory/freed_memory.h"

#include <dlfcn.h>

namespace vyk::app::page_memory {

bool hold_freed_memory() {
  // The process's own copy of JavaScriptCore, whichever program loaded it.
  void* found = dlsym(RTLD_DEFAULT, "pas_scavenger_max_epoch_delta");
  if (found == nullptr) return false;
  auto* delta = static_cast<std::uint64_t*>(found);
  if (*delta == kAllocatorHoldsFreedNs) *delta = kFreedMemoryHeldNs;
  return *delta == kFreedMemoryHeldNs;
}

}  // namespace vyk::app::page_memory
