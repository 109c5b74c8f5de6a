#pragma once
// The script injected at document start into every admitted window (bridge.js, embedded by the
// build), with "__VYK_LABEL__" standing for the window's label as a JSON string.

namespace vyk::app::shell {

extern const char* const kBridgeScript;

}  // namespace vyk::app::shell
