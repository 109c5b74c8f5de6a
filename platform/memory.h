#pragma once
// How the process's allocator treats large blocks.

#include <cstddef>

namespace vyk::platform {

// From this size on a block is mapped from the system on its own and unmapped when freed.
inline constexpr std::size_t kLargeBlock = 1024 * 1024;

// Makes every block of kLargeBlock bytes or more come from the system and go back to it when
// freed. By default glibc raises that bound up to 32 MiB as large blocks come and go, and then
// keeps freed blocks in the arena of the thread that used them, one arena per thread: a server
// whose connection threads each handled one long request in turn would hold the peak of every
// one of them for good (32 lines of 8 MiB, one after the other, left over 200 MB behind). Call
// once, first thing in main.
void return_large_blocks_to_the_system();

// Gives the free space inside the allocator's heaps back to the system. glibc gives back only the
// top of the main heap by itself; space freed below blocks still in use stays resident, in every
// thread's arena: what a start's reading of the state files and the first replies to the pages
// left behind, a few MiB. Walks every heap: call when things are quiet.
void return_free_memory_to_the_system();

// In a build with AddressSanitizer, reports any block nothing points to any more (and so ends the
// program as a report does); elsewhere does nothing. The sanitizer looks for such leaks when a
// program returns from main or calls exit, but our programs end with _exit, past the static
// destructors their still-running threads must not meet, and would never be looked at. Call just
// before that _exit.
void check_for_leaks_before_exit();

}  // namespace vyk::platform
