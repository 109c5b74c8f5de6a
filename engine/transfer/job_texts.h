#pragma once
// The texts the transfer engine logs (target vyk_engine::job), in one place so tests compare them.

namespace vyk::job_texts {

// Error text, retry number, delay.
inline constexpr const char* kFirstConnectionRetry = "first connection failed ({}); retry {} in {}";
inline constexpr const char* kConnectionRetry = "connection error ({}); retry {} in {}";
// Connections left.
inline constexpr const char* kThrottled = "server throttled; connections reduced to {}";
// The description of the failure of a worker's thread.
inline constexpr const char* kWorkerCrashed = "worker crashed: {}";

}  // namespace vyk::job_texts
