// The queue commands on a real Manager: one sequence of edits as the Queues dialog makes them,
// each step with its answer and the queues it leaves.

#include <gtest/gtest.h>

#include "tests/app/commands/commands_fixture.h"
#include "tests/support/test_http_server.h"

namespace vyk::app {
namespace {

using nlohmann::json;

// Drives the queue commands against a running Manager and reads the results back through
// get_queues and the download records. The first test plays a table of steps on one Manager, so
// each step starts from the queues the earlier ones left, and reordering them changes the expected
// ids and items. The second test lets a queue really download a file from a local server and
// follows it through the Manager's events.
TEST_F(CommandsTest, QueueCommandsEditTheQueuesAsTheDialogAsks) {
  begin();
  for (const char* url : {"http://127.0.0.1:9/a.bin", "http://127.0.0.1:9/b.bin"}) {
    ASSERT_TRUE(call("add_download", {{"opts", {{"url", url}}}}).ok());
  }
  const auto builtin = call("get_queues").value();
  // The built-in queues hold ids 1 and 2, which is why the first queue saved below gets id 3.
  ASSERT_EQ(builtin.size(), 2u);
  EXPECT_EQ(builtin[0].at("id"), 1);
  EXPECT_EQ(builtin[1].at("id"), 2);
  EXPECT_EQ(builtin[0].at("builtin"), true);

  struct Step {
    const char* command;
    const char* args;
    // The answer: null, a queue's fields, or the error text (a string).
    const char* answer;
    // Fields of the queue with `queue` id afterwards (ids, running, ...); empty to skip.
    std::uint64_t queue = 0;
    // Compared only when `queue` is not 0, and only for the fields named here.
    const char* after = "";
  };
  // Saving with id 0 creates a queue, and the `running` and `builtin` sent with it are not taken
  // over; saving with id 3 edits it. A move past the end stops there: from [1, 2], moving 2 by -5
  // gives [2, 1]. The delta 2147483648 is one more than an i32 can hold, so it is refused before
  // any move. set_queue without `queueId` takes the download out, leaving [2].
  const Step steps[] = {
      {"save_queue",
       R"({"queue": {"id": 0, "name": "Night", "max_concurrent": 0, "running": true, "builtin": true}})",
       R"({"id": 3, "name": "Night", "max_concurrent": 0, "running": false, "builtin": false})"},
      {"save_queue",
       R"({"queue": {"id": 3, "name": "Late", "max_concurrent": 0, "items": [2, 2]}})",
       R"({"id": 3, "name": "Late", "max_concurrent": 1, "items": [2, 2]})"},
      {"save_queue", R"({"queue": {"name": "x", "max_concurrent": 0}})",
       R"("invalid argument `queue` of command `save_queue`: missing field `id`")"},
      {"delete_queue", R"({"id": 1})", R"("built-in queues cannot be deleted")"},
      {"delete_queue", R"({"id": 99})", R"("download not found")"},
      {"delete_queue", R"({"id": 3})", "null"},
      {"start_queue", R"({"id": 99})", R"("download not found")"},
      {"stop_queue", R"({"id": 99})", R"("download not found")"},
      {"set_queue", R"({"ids": [1], "queueId": 99})", R"("queue not found")"},
      {"set_queue", R"({"ids": [1, 2], "queueId": 2})", "null", 2, R"({"items": [1, 2]})"},
      {"move_in_queue", R"({"queueId": 2, "id": 2, "delta": -5})", "null", 2,
       R"({"items": [2, 1]})"},
      {"move_in_queue", R"({"queueId": 2, "id": 99, "delta": 1})", R"("download not found")"},
      {"move_in_queue", R"({"queueId": 2, "id": 1, "delta": 2147483648})",
       R"("invalid argument `delta` of command `move_in_queue`: invalid value: integer `2147483648`, expected i32")"},
      {"set_queue", R"({"ids": [1]})", "null", 2, R"({"items": [2]})"},
      {"stop_queue", R"({"id": 2})", "null", 2, R"({"running": false})"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args);
    const auto a = call(s.command, json::parse(s.args));
    const json expected = json::parse(s.answer);
    // The JSON type of the expected answer picks the check: a string is an error text, null is a
    // plain success, and an object lists the fields to compare, leaving the others unchecked.
    if (expected.is_string()) {
      EXPECT_EQ(a.error(), expected.get<std::string>());
    } else if (expected.is_null()) {
      EXPECT_EQ(a.value(), nullptr);
    } else {
      for (const auto& [key, value] : expected.items()) EXPECT_EQ(a.value().at(key), value) << key;
    }
    if (s.queue == 0) continue;
    // Stays null when no queue has the id, so the assertion below ends the test before any field
    // is read.
    json queue;
    for (const auto& q : call("get_queues").value()) {
      if (q.at("id") == s.queue) queue = q;
    }
    ASSERT_FALSE(queue.is_null());
    const json after = json::parse(s.after);
    for (const auto& [key, value] : after.items()) {
      EXPECT_EQ(queue.at(key), value) << key;
    }
  }
  // set_queue keeps the records in step (1 left every queue, 2 belongs to queue 2), and
  // stopping queue 2 paused its queued item.
  EXPECT_EQ(listed(1).at("queue_id"), nullptr);
  EXPECT_EQ(listed(1).at("status"), "paused");
  EXPECT_EQ(listed(2).at("queue_id"), 2);
  EXPECT_EQ(listed(2).at("status"), "paused");
  EXPECT_EQ(call("get_queues").value().size(), 2u);
}

TEST_F(CommandsTest, StartQueueRunsItsItems) {
  vyk::test::TestHttpServer server;
  const auto content = vyk::test::make_content(200 << 10);
  server.route("/q.bin", vyk::test::serve_file({.content = content}));
  begin();
  ASSERT_TRUE(
      call("add_download", {{"opts", {{"url", server.url("/q.bin")}, {"queue_id", 2}}}}).ok());
  // Joining a queue does not start the download; it waits as queued until start_queue.
  EXPECT_EQ(listed(1).at("status"), "queued");
  EXPECT_EQ(call("start_queue", {{"id", 2}}).value(), nullptr);
  // start_queue answers before the transfer is done, so the status is read only after both events
  // arrived.
  ASSERT_TRUE(events.wait_count("completed", 1));
  ASSERT_TRUE(events.wait_count("queue_finished", 1));
  EXPECT_EQ(listed(1).at("status"), "completed");
}

}  // namespace
}  // namespace vyk::app
