#include "app/shell/script_engine.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace vyk::app::shell {

void prepare_script_engine() {
  // The engine's optimizing tiers recompile the pages' hot code again and again as the shapes of
  // the progress events' records vary, and the last tier's compiles are the dearest: with twenty
  // downloads and their Properties windows open, its compiler thread took more of the page
  // process than the pages' own work, and turning that tier off halved the process's time. The
  // tier below it still optimizes what runs hot. WebKit's processes inherit the variable; a value
  // set from outside is kept.
  setenv("JSC_useFTLJIT", "0", 0);
#if defined(__SANITIZE_THREAD__)
  // The engine's collector stops each thread that has used the engine by sending it a signal
  // (SIGUSR1 unless told otherwise) and waiting until the thread's handler has answered. The thread
  // sanitizer runs the handler of such a signal late, once the thread reaches a call it watches,
  // and a thread that waits inside the engine for the collector never gets there: the main loop
  // stops for good. A signal the sanitizer counts as synchronous reaches its handler at once;
  // SIGSYS is one, and only seccomp raises it, which this program does not use. A value set from
  // outside is kept. The engine's option reader, which sees every JSC_ variable, calls this one
  // an invalid option on standard error; the engine's threads take it all the same.
  setenv("JSC_SIGNAL_FOR_GC", std::to_string(SIGSYS).c_str(), 0);
#endif
}

}  // namespace vyk::app::shell
