// The module WebKit loads into every page process as it starts (WebContext names its folder): it
// makes the page process's allocator hold freed memory (freed_memory.h) and, when the program
// asks (release_memory.h), empties WebKit's caches, collects the pages' garbage and hands freed
// memory back.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "app/page_memory/freed_memory.h"
#include "app/page_memory/release_memory.h"

// JavaScriptCore exports it without declaring it in its public headers: a full collection, done
// before it returns. JSGarbageCollect, the public one, only hints that one may be due.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

namespace {

// The pages of this process by id; every page shares the one JavaScript heap of the process.
std::set<guint64> pages;

// This process's resident memory in KiB (0 when it cannot be read).
guint64 resident_kib() {
  unsigned long long size = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
  std::fclose(statm);
  return read ? resident * static_cast<guint64>(sysconf(_SC_PAGESIZE)) / 1024 : 0;
}

// WebKit's own release for a system short of memory (WTF's MemoryPressureHandler::releaseMemory,
// critical and synchronous), which its poll gives a page process only above the thresholds set in
// web_context.cpp. Beside a full collection it empties what the closed windows' pages filled and
// no collection frees: decoded resources, parsed style sheets, font and glyph caches, compiled
// code and layout caches, then hands freed memory back from both allocators. With the collection
// alone, every Add dialog opened and closed left over 1 MiB behind (200 of them in a row, 100 MiB
// more than before), given back only once the page process passed 300 MB. The pages still open
// compile their code again as they next run it.
//
// JavaScriptCore's library exports it by its C++ name only. The name carries the signature (both
// arguments are enums over bool), so a WebKit where it changed or went has no such name: then
// nothing is done here and the caller collects the garbage itself. Returns whether it ran.
bool release_webkit_memory() {
  using Handler = void* (*)();
  using Release = void (*)(void* handler, bool critical, bool synchronous);
  static const auto handler =
      reinterpret_cast<Handler>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  static const auto release = reinterpret_cast<Release>(
      dlsym(RTLD_DEFAULT,
            "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (handler == nullptr || release == nullptr) return false;
  release(handler(), true, true);
  return true;
}

// A full collection of the one JavaScript heap that every page of this process shares.
void collect_garbage(WebKitWebExtension* extension) {
  for (const guint64 id : pages) {
    WebKitWebPage* page = webkit_web_extension_get_page(extension, id);
    // Deprecated in favour of the JSC GLib API, which has no way to a full collection.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = page != nullptr ? webkit_web_page_get_main_frame(page) : nullptr;
    JSGlobalContextRef context =
        frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context == nullptr) continue;
    JSSynchronousGarbageCollectForDebugging(context);
    return;
  }
}

void release_memory(WebKitWebExtension* extension) {
  const guint64 before = resident_kib();
  const bool emptied = release_webkit_memory();
  if (!emptied) collect_garbage(extension);
  // What was freed in the system allocator's arenas (WebKit's own allocator hands its share back
  // by itself, freed_memory.h).
  malloc_trim(0);
  webkit_web_extension_send_message_to_context(
      extension,
      webkit_user_message_new(vyk::app::page_memory::kMemoryReleasedMessage,
                              g_variant_new("(ttb)", before, resident_kib(), emptied)),
      nullptr, nullptr, nullptr);
}

gboolean on_message(WebKitWebExtension* extension, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message),
                  vyk::app::page_memory::kReleaseMemoryMessage) != 0) {
    return FALSE;
  }
  release_memory(extension);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  const guint64 id = webkit_web_page_get_id(page);
  pages.insert(id);
  g_object_weak_ref(
      G_OBJECT(page), [](gpointer id_ptr, GObject*) { pages.erase(GPOINTER_TO_SIZE(id_ptr)); },
      GSIZE_TO_POINTER(id));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(
    WebKitWebExtension* extension) {
  vyk::app::page_memory::hold_freed_memory();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
}
