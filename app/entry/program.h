#pragma once
// The process's entry: a browser's native-messaging host, a second start that hands its request
// to the running instance, or the running instance itself (the shell's event loop on the main
// thread, which ends the process through the exit path).

#include "app/entry/joins.h"

namespace vyk::app {

inline constexpr int kFailedStartStatus = 101;

// argc/argv as main has them; the process status (the running instance never returns).
int program_entry(int argc, char** argv, const Joins& joins);

}  // namespace vyk::app
