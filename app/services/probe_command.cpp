/*
 * Hands the link to the engine's probe and turns either outcome into a command answer: the error's
 * text on failure, the result as a JSON record on success.
 */
#include "app/services/probe_command.h"

#include "app/core/command.h"
#include "engine/manager/link_probe.h"

namespace vyk::app {

CommandResult probe_url_command(Manager& manager, const std::string& url,
                                const std::optional<std::string>& referrer,
                                const std::vector<HeaderPair>& headers,
                                const CancellationToken& stop) {
  auto probed = probe_url(manager, url, referrer, headers, stop);
  if (!probed.ok()) return probed.error().to_string();
  return record_json(*probed);
}

}  // namespace vyk::app
