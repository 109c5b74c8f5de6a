#pragma once
// Loggers by target. Records go to standard error; the filter comes from VYK_LOG (default
// "info": a level, or comma-separated "target=level" entries, or both) and the colouring from
// VYK_LOG_STYLE ("auto", "always", "never").

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace vyk::log {

inline constexpr std::string_view kManager = "vyk_engine::manager";
inline constexpr std::string_view kJob = "vyk_engine::job";
inline constexpr std::string_view kHls = "vyk_engine::hls";
inline constexpr std::string_view kFsutil = "vyk_engine::fsutil";
inline constexpr std::string_view kBrowser = "vyk_lib::browser";
inline constexpr std::string_view kTray = "vyk_lib::tray";
inline constexpr std::string_view kThemes = "vyk_lib::themes";
inline constexpr std::string_view kShell = "vyk_lib::shell";

// Configures logging from the environment. Called once at start; later calls do nothing.
void init();
// Turns every logger off (modes that must log nothing).
void silence();

// The logger of a target (created on first use; logging is initialised when it was not).
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds or removes a sink beside standard error on every logger (tests read records this way).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace vyk::log
