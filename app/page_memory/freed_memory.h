#pragma once

// How long WebKit's allocator (libpas) keeps memory that was freed before it hands it back to the
// system. It hands back what has lain unused for 300 ms, looking every 100 ms. A window's page
// updates twice a second while downloads run, and each update frees what the last one built: the
// allocator gave that memory back between two updates and the next update took it again, page
// fault by page fault, each return flushing the page tables of every core the process ran on.
// With twenty downloads and three Properties windows, the allocator's own thread took 1.8% of a
// core in the main window's page process and 1.1% in the other, beside the faults it caused.
// Memory unused for five seconds is still handed back, so an idle program holds what it did. The
// allocator's thread then looks once a second instead of ten times: while memory waits to go
// back it wakes at every look, also in a page that does nothing else (a window in the tray).
//
// The allocator has no setting for this but its own global, which its library exports. It is
// changed only while it holds the value this was measured against: a WebKit that means something
// else by it is left alone.

#include <cstdint>

namespace vyk::app::page_memory {

inline constexpr std::uint64_t kAllocatorHoldsFreedNs = 300'000'000;
inline constexpr std::uint64_t kFreedMemoryHeldNs = 5'000'000'000;
inline constexpr double kAllocatorLooksEveryMs = 100;
inline constexpr double kLooksEveryMs = 1000;

// Makes the allocator of this process hold freed memory for kFreedMemoryHeldNs and look for what
// to hand back every kLooksEveryMs. Returns whether it now does both.
bool hold_freed_memory();

}  // namespace vyk::app::page_memory
