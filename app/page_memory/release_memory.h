#pragma once

// The message the program sends every page process when what the pages hold has shrunk (a window
// closed) or nobody looks at them (the main window went to the tray): the page process empties
// WebKit's caches, collects its JavaScript garbage at once and hands the freed memory back to the
// system (page_extension.cpp). A page process
// otherwise collects only as its pages allocate, so one that goes quiet after a busy while (dialogs
// opened and closed, the language switched) kept what it last held, some 0.8 to 1.25 GB after a
// long day, for as long as it stayed quiet.

namespace vyk::app::page_memory {

inline constexpr const char* kReleaseMemoryMessage = "vyk-release-memory";
// The page process's answer, once it is done: its resident memory before and after, in KiB, and
// whether WebKit's own caches were emptied too (the GVariant "(ttb)").
inline constexpr const char* kMemoryReleasedMessage = "vyk-memory-released";

}  // namespace vyk::app::page_memory
