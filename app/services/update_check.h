#pragma once
// The update check: one GET of the maker's update endpoint, whose JSON answer names the newest
// version, where to get it and its release notes; the page learns whether it is newer than this
// program. Nothing is scheduled, cached or stored.
//
// The answer is read with its limit: at most 65,536 bytes are accepted and reading stops at the
// byte after that, so a misbehaving endpoint can neither fill memory nor hold the check open; the
// whole exchange has a time limit too.
//
// Threading: `check_update` blocks on the network (a task command, never the main thread) and
// touches no shared state.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/command.h"
#include "engine/core/json_fwd.h"
#include "engine/core/result.h"

namespace vyk::app {

// The running version and the update request's user agent.
std::string_view app_version();
std::string update_user_agent();

inline constexpr std::size_t kMaxUpdateBytes = 65'536;
inline constexpr std::chrono::seconds kUpdateTimeLimit{30};

// Error texts.
inline constexpr const char* kUpdateHttpStatus = "update server returned HTTP {}";
inline constexpr std::string_view kUpdateTooLarge = "update information is too large";
inline constexpr const char* kUpdateInvalid = "invalid update information: {}";
inline constexpr std::string_view kUpdateTimedOut = "the update server did not answer in time";

// The endpoint's answer.
struct UpdateManifest {
  std::string version;
  std::optional<std::string> url;
  std::optional<std::string> notes;
};
Result<void, json::Error> read_json(const json::Value& v, UpdateManifest& m);

// The answer to the page.
struct UpdateInfo {
  std::string current;
  std::string latest;  // the manifest's version, trimmed
  bool available = false;
  std::string url;  // an https address: the manifest's, else the web site
  std::optional<std::string> notes;
  bool operator==(const UpdateInfo&) const = default;
};
void write_json(json::Writer& w, const UpdateInfo& info);

// Up to three numbers compared in order; a prefix is smaller ([1, 2] < [1, 2, 0]).
using VersionNumber = std::vector<std::uint64_t>;
// Trims, drops leading "v"/"V", splits at ".", "-" and "+", keeps three pieces; a piece that is
// not a decimal number fitting 64 bits counts 0.
VersionNumber parse_version(std::string_view text);

// An absolute URL whose scheme is https.
bool is_https_url(std::string_view text);

// Where to ask, and the fallback address for `UpdateInfo::url`.
struct UpdateEndpoint {
  std::string address;
  std::string website;
  std::optional<std::string> ca_file;  // authorities to trust instead of the system's
  std::chrono::steady_clock::duration time_limit = kUpdateTimeLimit;
};

// The info, or the error text the page shows.
Result<UpdateInfo, std::string> check_update(const UpdateEndpoint& endpoint);

// Builds the info from a body that was read whole (at most kMaxUpdateBytes + 1 bytes).
Result<UpdateInfo, std::string> update_info_from_body(std::string_view body,
                                                      std::string_view website);

// The command body: asks the program's endpoint (service_endpoints()).
CommandResult check_update_command();

}  // namespace vyk::app
