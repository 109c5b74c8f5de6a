// The module WebKit loads into every page process as it starts (WebContext names its folder): it
// makes the page process's allocator hold freed memory (freed_memory.h) and, when the program
// asks (release_memory.h), collects the pages' garbage and hands freed memory back.
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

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

void release_memory(WebKitWebExtension* extension) {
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
    break;
  }
  // What the collection freed in the system allocator's arenas (WebKit's own allocator hands its
  // share back by itself, freed_memory.h).
  malloc_trim(0);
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
