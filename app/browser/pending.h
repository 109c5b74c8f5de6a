#pragma once
// The links and folders that wait for the main window: single links from the browser, which the
// user confirms in an Add dialog each, and folders from the file manager's "download here" entry
// (an item without a link, its folder as save folder). The page takes them all at once with
// `take_browser_adds` when "vyk://browser-add" tells it something arrived, and once when it loads.
//
// Bounded: a browser link waits only while fewer than 100 items wait; a folder while fewer than
// 200 do, so folders still get through when the browser filled the list, yet a flood of either
// cannot grow it without end.
//
// Threading: the socket's connection threads, the setup step and the command's task reach the
// list through its lock, held only to append one item or to move the list out.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_handle.h"
#include "app/core/command.h"
#include "engine/core/result.h"
#include "host/ipc/protocol.h"

namespace vyk::app::browser {

class Pending {
 public:
  static constexpr std::size_t kMaxItems = 2 * ipc::kMaxWaitingLinks;

  // False, changing nothing, when ipc::kMaxWaitingLinks items wait already.
  bool add_link(ipc::BrowserItem item);
  // False, changing nothing, when kMaxItems items wait already.
  bool add_folder(std::string dir);
  // Every waiting item, oldest first, leaving the list empty.
  std::vector<ipc::BrowserItem> take();
  std::size_t size() const;

 private:
  mutable std::mutex items_mutex_;
  std::vector<ipc::BrowserItem> items_;  // guarded by items_mutex_
};

// One waiting item as the page receives it: keys sorted; "description" and "save_dir" only when
// present, "file_name" and "referrer" as null when absent.
nlohmann::json waiting_item_json(const ipc::BrowserItem& item);

// The page command: the waiting items as a JSON array. Never fails.
CommandResult take_browser_adds(Pending& pending);

// A folder from the file manager: when `dir` (used exactly as given) is a folder that passes the
// Manager's folder rule (absolute, no control character), it waits as an item, the main window
// comes forward and "vyk://browser-add" goes to every window. A folder the rule refuses would only
// be refused again when the Add dialog adds to it: the refusal's text is logged, the main window
// comes forward with it ("vyk://browser-refused") and it is the error. Anything else that is not
// a folder is logged, and nothing else happens.
Result<void, std::string> download_here(AppHandle& app, Pending& pending, std::string dir);

}  // namespace vyk::app::browser
