// The module WebKit loads into every page process as it starts (WebContext names its folder):
// it makes the page process's allocator hold freed memory (freed_memory.h). It calls nothing of
// WebKit's, so it needs none of its libraries.
#include "app/page_memory/freed_memory.h"

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(void*) {
  vyk::app::page_memory::hold_freed_memory();
}
