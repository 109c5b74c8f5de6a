// Queues and their timetables: defaults, the written forms and the reading rules.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"
#include "engine/records/queue.h"

namespace {

using vyk::PostAction;
using vyk::Queue;
using vyk::Schedule;

// For texts that must read. A failure is recorded with its message and a default Queue is
// returned, so the caller's remaining checks still run. The streamed error is evaluated only when
// the expectation fails, so error() is not asked of a good result.
Queue read(const std::string& text) {
  auto q = vyk::read_queue(std::string_view(text));
  EXPECT_TRUE(q.ok()) << q.error().to_string();
  return q.ok() ? q.value() : Queue{};
}

TEST(QueueJson, MinimalQueueTakesTheDefaults) {
  // Only the three required keys are given, and not in their written order, so reading goes by key
  // and not by position.
  const Queue q = read(R"({"name": "Main", "max_concurrent": 0, "id": 1})");
  EXPECT_EQ(q.id, 1u);
  EXPECT_EQ(q.name, "Main");
  EXPECT_EQ(q.max_concurrent, 0u);  // kept as 0; it counts as 1 only when the queue runs
  EXPECT_TRUE(q.items.empty());
  EXPECT_FALSE(q.running);
  EXPECT_FALSE(q.builtin);
  EXPECT_FALSE(q.last_trigger.has_value());
  EXPECT_FALSE(q.last_sync.has_value());
  // Comparing with Schedule{} shows only that an absent schedule equals a default one; the checks
  // below pin what those defaults are.
  EXPECT_EQ(q.schedule, Schedule{});
  EXPECT_FALSE(q.schedule.enabled);
  EXPECT_FALSE(q.schedule.start_time || q.schedule.stop_time || q.schedule.once_date ||
               q.schedule.sync_every_min);
  EXPECT_EQ(q.schedule.days, (std::array<bool, 7>{}));
  EXPECT_EQ(q.schedule.on_complete, PostAction::None);
  EXPECT_EQ(q.schedule.retries, 10u);

  // Written back: all nine keys and all eight schedule keys, every array element on its own line.
  EXPECT_EQ(vyk::json::to_json(q, vyk::json::Layout::Pretty),
            "{\n"
            "  \"id\": 1,\n"
            "  \"name\": \"Main\",\n"
            "  \"max_concurrent\": 0,\n"
            "  \"items\": [],\n"
            "  \"running\": false,\n"
            "  \"schedule\": {\n"
            "    \"enabled\": false,\n"
            "    \"start_time\": null,\n"
            "    \"stop_time\": null,\n"
            "    \"days\": [\n"
            "      false,\n"
            "      false,\n"
            "      false,\n"
            "      false,\n"
            "      false,\n"
            "      false,\n"
            "      false\n"
            "    ],\n"
            "    \"once_date\": null,\n"
            "    \"on_complete\": \"none\",\n"
            "    \"sync_every_min\": null,\n"
            "    \"retries\": 10\n"
            "  },\n"
            "  \"builtin\": false,\n"
            "  \"last_trigger\": null,\n"
            "  \"last_sync\": null\n"
            "}");
  // serialize_queue writes the compact layout: the same keys in the same order, with absent values
  // still written as null and not left out.
  EXPECT_EQ(vyk::serialize_queue(q),
            R"({"id":1,"name":"Main","max_concurrent":0,"items":[],"running":false,"schedule":)"
            R"({"enabled":false,"start_time":null,"stop_time":null,"days":[false,false,false,)"
            R"(false,false,false,false],"once_date":null,"on_complete":"none",)"
            R"("sync_every_min":null,"retries":10},"builtin":false,"last_trigger":null,)"
            R"("last_sync":null})");
}

// The fields are set away from their defaults, so a key that is lost in writing or ignored in
// reading makes the compared queues differ.
TEST(QueueJson, RoundTripsThroughBothForms) {
  Queue q;
  q.id = 9;
  q.name = "Night \"run\"";
  q.max_concurrent = 3;
  // The order 4, 2 must survive unsorted, and the last id is the largest 64-bit value, which a
  // detour through a double or a signed integer would change.
  q.items = {4, 2, 18446744073709551615u};
  q.running = true;
  q.builtin = true;
  q.last_trigger = "2025-03-01 08:00 start";
  // The 5 milliseconds check that the written time keeps its fraction of a second.
  q.last_sync = vyk::Timestamp(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1)) +
                std::chrono::milliseconds(5);
  q.schedule.enabled = true;
  q.schedule.start_time = "08:00";
  q.schedule.stop_time = "23:30";
  q.schedule.days = {true, false, false, false, false, false, true};
  // An empty text is a value of its own and must not come back as null; the 0 in sync_every_min
  // below is likewise distinct from null.
  q.schedule.once_date = "";
  q.schedule.on_complete = PostAction::Hibernate;
  q.schedule.sync_every_min = 0;
  // The default is 10, so a reader that took 0 for an absent value would fail here.
  q.schedule.retries = 0;
  for (auto layout : {vyk::json::Layout::Pretty, vyk::json::Layout::Compact}) {
    EXPECT_EQ(read(vyk::json::to_json(q, layout)), q);
  }
}

TEST(QueueJson, ReadingRules) {
  struct Case {
    const char* name;
    std::string schedule_or_rest;  // the rest of the object after the required keys
    std::string error;             // empty: reads
  };
  // An absent optional key and a null one are different: "schedule", "running", "items" and
  // "retries" have defaults when left out but refuse null, while the last trigger, last sync and
  // the schedule's start, stop, date and sync interval accept it. Variant names are matched by
  // exact case, and times of day are not checked at all, so "25:99" reads.
  const std::vector<Case> cases = {
      {"empty schedule", R"("schedule": {})", ""},
      {"retries 0 kept", R"("schedule": {"retries": 0})", ""},
      {"seven booleans", R"("schedule": {"days": [true,false,false,false,false,false,false]})", ""},
      {"six days", R"("schedule": {"days": [true,true,true,true,true,true]})",
       "schedule.days: invalid length 6, expected an array of length 7"},
      {"eight days", R"("schedule": {"days": [true,true,true,true,true,true,true,true]})",
       "schedule.days: invalid length 8, expected an array of length 7"},
      {"seven numbers", R"("schedule": {"days": [1,1,1,1,1,1,1]})",
       "schedule.days[0]: invalid type: integer `1`, expected a boolean"},
      {"on_complete Shutdown", R"("schedule": {"on_complete": "Shutdown"})",
       "schedule.on_complete: unknown variant `Shutdown`, expected one of `none`, `exit`, "
       "`shutdown`, `sleep`, `hibernate`"},
      {"on_complete reboot", R"("schedule": {"on_complete": "reboot"})",
       "unknown variant `reboot`"},
      {"schedule null", R"("schedule": null)", "schedule: invalid type: null"},
      {"nullable texts null",
       R"("last_trigger": null, "last_sync": null, "schedule": {"start_time": null,
          "stop_time": null, "once_date": null, "sync_every_min": null})",
       ""},
      {"running null", R"("running": null)", "running: invalid type: null"},
      {"items null", R"("items": null)", "items: invalid type: null"},
      {"retries null", R"("schedule": {"retries": null})", "schedule.retries: invalid type: null"},
      {"item with a fraction", R"("items": [1.5])", "items[0]: invalid type: floating point"},
      {"times taken as they are", R"("schedule": {"start_time": "25:99", "once_date": "x"})", ""},
      {"last_sync with an offset", R"("last_sync": "2025-03-01T10:00:00+02:00")", ""},
      {"last_sync not a time", R"("last_sync": "yesterday")", "last_sync: invalid value"},
      {"duplicate key", R"("name": "again")", "duplicate field `name`"},
      {"unknown keys", R"("colour": [1], "schedule": {"extra": {"a": null}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case text is spliced in after the required keys. The duplicate case relies on this: its
    // "name" becomes the second one in the object.
    const std::string text =
        R"({"id": 1, "name": "Q", "max_concurrent": 2, )" + c.schedule_or_rest + "}";
    auto q = vyk::read_queue(std::string_view(text));
    if (c.error.empty()) {
      EXPECT_TRUE(q.ok()) << q.error().to_string();
    } else {
      ASSERT_FALSE(q.ok());
      // Searching for a part of the message lets a case give just the path and the beginning that
      // matter to it.
      EXPECT_NE(q.error().to_string().find(c.error), std::string::npos) << q.error().to_string();
    }
  }
  // Each text leaves out one of the three required keys, so the error can only be about that key.
  const std::vector<std::pair<const char*, const char*>> missing = {
      {"id", R"({"name": "Q", "max_concurrent": 2})"},
      {"name", R"({"id": 1, "max_concurrent": 2})"},
      {"max_concurrent", R"({"id": 1, "name": "Q"})"},
  };
  for (const auto& [key, text] : missing) {
    SCOPED_TRACE(key);
    auto q = vyk::read_queue(std::string_view(text));
    ASSERT_FALSE(q.ok());
    // message() is compared in full here, without the path or position that to_string() may add.
    EXPECT_EQ(q.error().message(), std::string("missing field `") + key + "`");
  }
}

TEST(QueueJson, ReadValues) {
  const Queue q = read(
      R"({"id": 2, "name": "S", "max_concurrent": 1, "last_sync": "2025-03-01T10:00:00+02:00",
          "schedule": {"days": [true,false,false,false,false,false,false],
                       "on_complete": "hibernate"}})");
  EXPECT_TRUE(q.schedule.days[0]);  // Monday
  EXPECT_EQ(q.schedule.on_complete, PostAction::Hibernate);
  // The offset is applied on reading and the time is written in UTC: 10:00 at +02:00 comes back as
  // 08:00Z.
  EXPECT_EQ(vyk::json::to_json(q.last_sync), R"("2025-03-01T08:00:00Z")");

  // Arrays fill the fields in written order, for the queue and for its schedule alike. Here the
  // schedule stops after enabled, start_time and stop_time, and the queue after its schedule;
  // whatever follows takes its default, such as the 10 retries checked below.
  const Queue positional = read(R"([3, "P", 0, [1, 2], true, [false, null, "09:00"]])");
  EXPECT_EQ(positional.items, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(positional.running);
  EXPECT_EQ(positional.schedule.stop_time, "09:00");
  EXPECT_EQ(positional.schedule.retries, 10u);
}

TEST(PostAction, StringsNumbersAndLogNames) {
  // The row order matters: the loop compares a row's position with post_action_index, so "none"
  // must be 0 and "hibernate" 4. Moving a row or adding one in the middle changes the expected
  // numbers.
  const std::vector<std::tuple<PostAction, const char*, const char*>> all = {
      {PostAction::None, "none", "None"},
      {PostAction::Exit, "exit", "Exit"},
      {PostAction::Shutdown, "shutdown", "Shutdown"},
      {PostAction::Sleep, "sleep", "Sleep"},
      {PostAction::Hibernate, "hibernate", "Hibernate"},
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& [action, text, log] = all[i];
    EXPECT_EQ(vyk::serialize_post_action(action), text);
    EXPECT_EQ(vyk::log_name(action), log);
    EXPECT_EQ(vyk::parse_post_action(text), action);
    EXPECT_EQ(vyk::post_action_index(text), i);
  }
  // "Shutdown" is the spelling for the log, not the written one, and is not accepted as input.
  EXPECT_FALSE(vyk::post_action_index("Shutdown"));
}

}  // namespace
