#pragma once
// SIGINT and SIGTERM taken synchronously: the program blocks them before it starts any thread
// (threads inherit the mask), then one thread waits for them and runs the orderly shutdown
// instead of the process dying with unsaved state.

#include <chrono>
#include <optional>

namespace vyk::platform {

// Blocks SIGINT and SIGTERM in the calling thread; call first thing in main.
void block_termination_signals();

// For programs with an event loop: SIGINT and SIGTERM are caught at once and each writes its
// number (one byte) to a pipe, whose read end is returned for the loop to watch. -1 when the pipe
// cannot be made. Call once, before the signals may come.
int termination_signal_pipe();

// Waits up to `timeout` for SIGINT or SIGTERM (they must be blocked); the signal number, or
// nullopt when none came.
std::optional<int> wait_termination_signal(std::chrono::milliseconds timeout);

}  // namespace vyk::platform
