#include "app/page_memory/freed_memory.h"

#include <dlfcn.h>

namespace vyk::app::page_memory {

namespace {

// The allocator's global `name` of this process's own copy of JavaScriptCore, whichever program
// loaded it, set to `value` while it holds `known`. Returns whether it holds `value`.
template <typename T>
bool set_known(const char* name, T known, T value) {
  auto* found = static_cast<T*>(dlsym(RTLD_DEFAULT, name));
  if (found == nullptr) return false;
  if (*found == known) *found = value;
  return *found == value;
}

}  // namespace

bool hold_freed_memory() {
  const bool held =
      set_known("pas_scavenger_max_epoch_delta", kAllocatorHoldsFreedNs, kFreedMemoryHeldNs);
  // Looking seldom is only right while freed memory is held longer than a look.
  return held &&
         set_known("pas_scavenger_period_in_milliseconds", kAllocatorLooksEveryMs, kLooksEveryMs);
}

}  // namespace vyk::app::page_memory
