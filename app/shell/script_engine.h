#pragma once
// The process-wide set-up of the JavaScript engine (JavaScriptCore) that the windows and the
// bridge's answers run on. The engine reads it once, when it starts, so it is made first thing,
// while the process still has one thread.

namespace vyk::app::shell {

// Call before any window, web context or JavaScript value exists.
void prepare_script_engine();

}  // namespace vyk::app::shell
