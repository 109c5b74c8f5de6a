#pragma once
// The command the Add dialog asks before a link is added: what the link leads to.

#include <optional>
#include <string>
#include <vector>

#include "app/core/command.h"
#include "engine/core/cancellation.h"
#include "engine/records/download_record.h"

namespace vyk {
class Manager;
}

namespace vyk::app {

// A task command: blocks on the network until the answer, the read timeout of the settings, or
// `stop` (the dialog that asked closed, or the program exits). The answer is the `ProbeResult`
// (engine/manager/link_probe.h) or the engine's error text.
CommandResult probe_url_command(Manager& manager, const std::string& url,
                                const std::optional<std::string>& referrer,
                                const std::vector<HeaderPair>& headers,
                                const CancellationToken& stop);

}  // namespace vyk::app
