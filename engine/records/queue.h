#pragma once
// A named download queue, its timetable and the action taken when it has finished.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/result.h"
#include "engine/records/timestamp.h"

namespace vyk {

// In the order of the enumeration; the JSON form is the lower-case name.
enum class PostAction : std::uint8_t {
  None,
  Exit,
  Shutdown,
  Sleep,
  Hibernate,
};

template <>
struct json::EnumNames<PostAction> {
  static constexpr std::array<std::string_view, 5> names = {"none", "exit", "shutdown", "sleep",
                                                            "hibernate"};
};

std::string_view to_string(PostAction action);
// The name in log lines: "None", "Exit", "Shutdown", "Sleep", "Hibernate".
std::string_view log_name(PostAction action);
std::optional<PostAction> parse_post_action(std::string_view text);
std::optional<std::size_t> post_action_index(std::string_view text);

struct Schedule {
  bool enabled = false;
  // Local time of day "%H:%M", as the page sent it.
  std::optional<std::string> start_time;
  std::optional<std::string> stop_time;
  // Monday first; none set means every day.
  std::array<bool, 7> days{};
  // Local date "%Y-%m-%d"; when set and not empty only that day counts and `days` is not used.
  std::optional<std::string> once_date;
  PostAction on_complete = PostAction::None;
  // Minutes between re-synchronisations; none means never, 0 counts as 1.
  std::optional<std::uint32_t> sync_every_min;
  // Times a transiently failed item is queued again during one run.
  std::uint32_t retries = 10;

  bool operator==(const Schedule&) const = default;
};

struct Queue {
  std::uint64_t id = 0;
  std::string name;
  // 0 counts as 1 when the queue runs.
  std::uint32_t max_concurrent = 0;
  // Download ids in the order the queue starts them.
  std::vector<std::uint64_t> items;
  bool running = false;
  Schedule schedule;
  bool builtin = false;
  // "%Y-%m-%d %H:%M start" or "... stop": the last timetable action taken, named by the local date
  // and the scheduled time of the start or stop that fired (engine/manager/timetable.h).
  std::optional<std::string> last_trigger;
  std::optional<Timestamp> last_sync;

  bool operator==(const Queue&) const = default;
};

// JSON forms: the file form (downloads.json, pretty) and the page form (compact) have the same
// keys in the same order; a nullable field that is absent is written as null.
void write_json(json::Writer& w, const Schedule& s);
void write_json(json::Writer& w, const Queue& q);
// Compact JSON of a queue (its schedule nested), as the pages get it.
std::string serialize_queue(const Queue& q);
// The action as its JSON string.
std::string_view serialize_post_action(PostAction action);

Result<void, json::Error> read_json(const json::Value& v, Schedule& out);
Result<void, json::Error> read_json(const json::Value& v, Queue& out);
Result<Schedule, json::Error> read_schedule(const json::Value& v);
Result<Queue, json::Error> read_queue(const json::Value& v);
Result<Queue, json::Error> read_queue(std::string_view text);

}  // namespace vyk
