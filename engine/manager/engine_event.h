#pragma once
// What the Manager reports to the application, and the one callback that receives it. The
// application turns each event into the page event "vyk://event" with the payload that
// `event_payload` writes; the headless driver prints that payload as it is.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/records/download_record.h"
#include "engine/records/queue.h"

namespace vyk {

struct ProgressEvent {
  // One per running download, ascending id.
  std::vector<DownloadSnapshot> downloads;
};
struct ListChangedEvent {};
struct QueuesChangedEvent {};
struct CompletedEvent {
  DownloadSnapshot download;
};
struct FailedEvent {
  DownloadSnapshot download;
};
struct QueueFinishedEvent {
  std::uint64_t queue_id = 0;
  PostAction action = PostAction::None;
};
// A save of the state files failed; the ticker tries again every second and reports each failed
// attempt, so a page that starts listening late still learns of it. `error`: the file's name and
// the system's text ("downloads.json: Is a directory").
struct SaveFailedEvent {
  std::string error;
};
// The first save that wrote everything after failed ones.
struct SaveRecoveredEvent {};

// The variants in their fixed order.
using EngineEvent =
    std::variant<ProgressEvent, ListChangedEvent, QueuesChangedEvent, CompletedEvent, FailedEvent,
                 QueueFinishedEvent, SaveFailedEvent, SaveRecoveredEvent>;

// Called on whatever thread reports, never while the Manager holds a lock of its own; it must be
// thread-safe and must not call back into the Manager while it is blocked on anything the
// Manager holds (it may call Manager operations freely).
using EventCallback = std::shared_ptr<const std::function<void(EngineEvent)>>;

inline EventCallback make_event_callback(std::function<void(EngineEvent)> fn) {
  return std::make_shared<const std::function<void(EngineEvent)>>(std::move(fn));
}

// "progress", "list_changed", "queues_changed", "completed", "failed", "queue_finished",
// "save_failed", "save_recovered".
std::string_view event_type(const EngineEvent& event);

// The compact JSON payload {"type": ..., "data": ...}: "type" first, no "data" for the events
// that carry none.
std::string event_payload(const EngineEvent& event);

}  // namespace vyk
