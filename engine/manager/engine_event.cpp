#include "engine/manager/engine_event.h"

#include <iterator>

#include "engine/core/json_write.h"

namespace vyk {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string_view event_type(const EngineEvent& event) {
  static constexpr std::string_view kTypes[] = {"progress",    "list_changed",  "queues_changed",
                                                "completed",   "failed",        "queue_finished",
                                                "save_failed", "save_recovered"};
  static_assert(std::size(kTypes) == std::variant_size_v<EngineEvent>);
  return kTypes[event.index()];
}

std::string event_payload(const EngineEvent& event) {
  json::Writer w;
  w.begin_object();
  w.field("type", event_type(event));
  std::visit(Overloaded{
                 [&](const ProgressEvent& e) { w.field("data", e.downloads); },
                 [](const ListChangedEvent&) {},
                 [](const QueuesChangedEvent&) {},
                 [&](const CompletedEvent& e) { w.field("data", e.download); },
                 [&](const FailedEvent& e) { w.field("data", e.download); },
                 [&](const QueueFinishedEvent& e) {
                   w.key("data");
                   w.begin_object();
                   w.field("queue_id", e.queue_id);
                   w.field("action", serialize_post_action(e.action));
                   w.end_object();
                 },
                 [&](const SaveFailedEvent& e) {
                   w.key("data");
                   w.begin_object();
                   w.field("error", e.error);
                   w.end_object();
                 },
                 [](const SaveRecoveredEvent&) {},
             },
             event);
  w.end_object();
  return w.take();
}

}  // namespace vyk
