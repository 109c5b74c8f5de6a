/*
 * Turns queues, their schedules and post actions into JSON and back, and names post actions for
 * JSON and for logs. Each record has a write_json and a read_json that must agree on key names;
 * the serialize and read functions are thin entries that hand over to the json helpers. Both name
 * tables are indexed by the enumerator's value, so their order is tied to PostAction.
 */
#include "engine/records/queue.h"

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"

namespace vyk {
namespace {

constexpr const auto& kActionNames = json::EnumNames<PostAction>::names;
// Must follow the order of PostAction: Shutdown is 2 and picks the third name. A new action needs
// an entry here as well as in EnumNames.
constexpr std::array<std::string_view, 5> kActionLogNames = {"None", "Exit", "Shutdown", "Sleep",
                                                             "Hibernate"};

}  // namespace

// The index is not checked, so the value must be one of the enumerators. The view points at static
// text and stays valid.
std::string_view to_string(PostAction action) {
  return kActionNames[static_cast<std::size_t>(action)];
}

std::string_view log_name(PostAction action) {
  return kActionLogNames[static_cast<std::size_t>(action)];
}

// Compares whole names with case: "sleep" gives 3, while "Sleep" and an empty text give none.
std::optional<std::size_t> post_action_index(std::string_view text) {
  for (std::size_t i = 0; i < kActionNames.size(); ++i) {
    if (kActionNames[i] == text) return i;
  }
  return std::nullopt;
}

std::optional<PostAction> parse_post_action(std::string_view text) {
  // The cast relies on the names standing in enumeration order: "exit" is found at 1, which is
  // PostAction::Exit.
  if (auto i = post_action_index(text)) return static_cast<PostAction>(*i);
  return std::nullopt;
}

std::string_view serialize_post_action(PostAction action) {
  return to_string(action);
}

void write_json(json::Writer& w, const Schedule& s) {
  w.begin_object();
  w.field("enabled", s.enabled);
  w.field("start_time", s.start_time);
  w.field("stop_time", s.stop_time);
  w.field("days", s.days);
  w.field("once_date", s.once_date);
  w.field("on_complete", s.on_complete);
  w.field("sync_every_min", s.sync_every_min);
  w.field("retries", s.retries);
  w.end_object();
}

void write_json(json::Writer& w, const Queue& q) {
  w.begin_object();
  w.field("id", q.id);
  w.field("name", q.name);
  w.field("max_concurrent", q.max_concurrent);
  w.field("items", q.items);
  w.field("running", q.running);
  w.field("schedule", q.schedule);
  w.field("builtin", q.builtin);
  w.field("last_trigger", q.last_trigger);
  w.field("last_sync", q.last_sync);
  w.end_object();
}

std::string serialize_queue(const Queue& q) {
  return json::to_json(q);
}

// No key is required, so a schedule that lacks some is still accepted.
Result<void, json::Error> read_json(const json::Value& v, Schedule& out) {
  json::RecordReader r("struct Schedule");
  r.optional("enabled", out.enabled)
      .optional("start_time", out.start_time)
      .optional("stop_time", out.stop_time)
      .optional("days", out.days)
      .optional("once_date", out.once_date)
      .optional("on_complete", out.on_complete)
      .optional("sync_every_min", out.sync_every_min)
      .optional("retries", out.retries);
  return r.read(v);
}

// A queue without id, name or max_concurrent is refused; the other keys may be missing.
Result<void, json::Error> read_json(const json::Value& v, Queue& out) {
  json::RecordReader r("struct Queue");
  r.required("id", out.id)
      .required("name", out.name)
      .required("max_concurrent", out.max_concurrent)
      .optional("items", out.items)
      .optional("running", out.running)
      .optional("schedule", out.schedule)
      .optional("builtin", out.builtin)
      .optional("last_trigger", out.last_trigger)
      .optional("last_sync", out.last_sync);
  return r.read(v);
}

Result<Schedule, json::Error> read_schedule(const json::Value& v) {
  return json::read_as<Schedule>(v);
}

Result<Queue, json::Error> read_queue(const json::Value& v) {
  return json::read_as<Queue>(v);
}

Result<Queue, json::Error> read_queue(std::string_view text) {
  return json::read_text<Queue>(text);
}

}  // namespace vyk
