#pragma once
// The application's answer to one request line of the socket: questions about the application,
// single links handed to the main window through the waiting list, batches added straight to the
// Manager, folders from the file manager and theme files from a second start.
//
// Called on the socket's connection threads, several at once; it keeps no state of its own. Locks
// (the waiting list's, the Manager's) are taken inside the calls it makes, and windows are shown
// and events sent only after they were released.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/browser/pending.h"
#include "app/core/app_handle.h"
#include "engine/core/cancellation.h"
#include "engine/core/result.h"
#include "engine/manager/manager.h"
#include "host/ipc/protocol.h"

namespace vyk::app::browser {

// What the handler works with; shared with the connection threads.
struct BrowserContext {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Manager> manager;
  std::shared_ptr<Pending> pending;
  // Takes a theme file asked for through the socket and returns at once (the install runs on a
  // thread of its own and reports to the pages), or refuses it with the text its sender is
  // answered with. Empty: such requests are refused.
  std::function<Result<void, std::string>(std::string path)> install_theme;
  // Cancelled when the server stops (the program is closing): a batch under way adds no further
  // link, and its reply says so for each of the rest.
  CancellationToken stop;
  // Batches are carried out one at a time, in turn: the Manager adds one link at a time anyway,
  // and so the first batch answers when it is done instead of when all of them are.
  std::shared_ptr<std::mutex> batch_turn = std::make_shared<std::mutex>();
  // Set by the socket server for each connection: a batch calls enter_batch before it waits for
  // its turn and leave_batch when it is done, so that batches do not hold the places every other
  // request needs (enter_batch false: it keeps its place). Empty: nothing is called.
  std::function<bool()> enter_batch;
  std::function<void()> leave_batch;
};

// The reply to one request line (a JSON object; every failure becomes a reply).
nlohmann::json handle_request(const BrowserContext& ctx, std::string_view line);

// Cleans a link from the browser: the address trimmed, headers the browser may not dictate
// removed, an empty referrer replaced by the batch's one (or dropped), a blank file name dropped.
ipc::BrowserItem normalize(ipc::BrowserItem item, const std::optional<std::string>& batch_referrer);

// False for the headers that belong to the connection or to the download's own ranges (host,
// range, connection, authorization, content-length, transfer-encoding, proxy-authorization).
bool is_forwardable_header(std::string_view name);

}  // namespace vyk::app::browser
