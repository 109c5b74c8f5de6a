// The table itself: exact names, argument readers and their errors, main and task commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/commands/command_table.h"
#include "tests/app/commands/command_call.h"

namespace vyk::app {
namespace {

using nlohmann::json;
using test::call;

// A command per reader that answers the value it read, so each reader is seen through the table
// as a page sees it.
void add_echo_commands(CommandTable& t) {
  // One generic body serves readers of different types: whatever value the reader hands over is
  // turned into JSON and sent back, so a vector comes out as an array and a map as an object.
  auto echo = [](const auto& v) { return json_result(json(v)); };
  t.add("id", Mode::Main, args(arg::id("v")), echo);
  // The two readers that give an optional need bodies of their own. They answer the string "none"
  // for an empty optional, which a test can tell apart from a JSON null.
  t.add("id_or_null", Mode::Main, args(arg::id_or_null("v")),
        [](std::optional<std::uint64_t> v) { return json_result(v ? json(*v) : json("none")); });
  t.add("ids", Mode::Main, args(arg::ids("v")), echo);
  t.add("text", Mode::Main, args(arg::text("v")), echo);
  t.add("text_or_null", Mode::Main, args(arg::text_or_null("v")),
        [](std::optional<std::string> v) { return json_result(v ? json(*v) : json("none")); });
  t.add("flag", Mode::Main, args(arg::flag("v")), echo);
  t.add("bytes", Mode::Main, args(arg::bytes("v")), echo);
  t.add("u32", Mode::Main, args(arg::u32("v")), echo);
  t.add("i32", Mode::Main, args(arg::i32("v")), echo);
  t.add("pairs", Mode::Main, args(arg::pairs("v")), echo);
  // This reader hands over a plain list rather than an optional, so the common body will do: null
  // and a missing value both come back as [].
  t.add("pairs_or_null", Mode::Main, args(arg::pairs_or_null("v")), echo);
  t.add("text_map", Mode::Main, args(arg::text_map("v")), echo);
  t.add("any", Mode::Main, args(arg::any("v")), echo);
  // The reader takes no argument name, as its value is the window of the request and not a member
  // of the JSON arguments.
  t.add("window", Mode::Main, args(arg::window()), echo);
  // Two arguments: the first fault in declaration order is the one named.
  t.add("two", Mode::Main, args(arg::id("first"), arg::text("second")),
        [](std::uint64_t a, const std::string& b) {
          // The braces build a two-element array, so id 1 and text "x" are answered as [1,"x"].
          return json_result(json({a, b}));
        });
}

// Sends each row through the full path of a request: lookup by name, reading of the arguments, the
// body, then the answer. The error texts are compared whole, because they name the argument, the
// command and the position of the fault.
TEST(CommandArguments, EachReaderGivesItsValueOrNamesTheFault) {
  CommandTable table;
  add_echo_commands(table);
  struct Case {
    const char* command;
    // Kept as JSON text so that parsing settles the kind of each number: 2.0 becomes a floating
    // point value, -1 a signed integer and 7 in quotes a string. The readers tell these kinds
    // apart.
    const char* args;
    // The answer, or the error text when `error` is set.
    const char* expected;
    bool error = false;
  };
  // Limits are tried from both sides where a type has them: 4294967295 is the largest u32 and
  // 4294967296 is one too many. The id 18446744073709551615 is the largest u64, which would lose
  // digits if it passed through a double. For nested values the error gives the path first, so
  // [0][1] is the second text of the first pair.
  const Case cases[] = {
      {"id", R"({"v": 18446744073709551615})", "18446744073709551615"},
      {"id", R"({})", "invalid argument `v` of command `id`: missing value", true},
      {"id", R"({"v": null})",
       "invalid argument `v` of command `id`: invalid type: null, expected u64", true},
      {"id", R"({"v": -1})",
       "invalid argument `v` of command `id`: invalid value: integer `-1`, expected u64", true},
      {"id", R"({"v": 2.0})",
       "invalid argument `v` of command `id`: invalid type: floating point `2.0`, expected u64",
       true},
      {"id", R"({"v": "7"})",
       "invalid argument `v` of command `id`: invalid type: string \"7\", expected u64", true},
      {"id_or_null", R"({"v": 3})", "3"},
      {"id_or_null", R"({"v": null})", R"("none")"},
      {"id_or_null", R"({})", R"("none")"},
      {"id_or_null", R"({"v": "3"})",
       "invalid argument `v` of command `id_or_null`: invalid type: string \"3\", expected u64",
       true},
      {"ids", R"({"v": []})", "[]"},
      {"ids", R"({"v": [3, 1, 3]})", "[3,1,3]"},
      {"ids", R"({"v": null})",
       "invalid argument `v` of command `ids`: invalid type: null, expected a sequence", true},
      {"ids", R"({"v": [1, -2]})",
       "invalid argument `v` of command `ids`: [1]: invalid value: integer `-2`, expected u64",
       true},
      {"text", R"({"v": ""})", R"("")"},
      {"text", R"({"v": null})",
       "invalid argument `v` of command `text`: invalid type: null, expected a string", true},
      {"text", R"({"v": 1})",
       "invalid argument `v` of command `text`: invalid type: integer `1`, expected a string",
       true},
      {"text_or_null", R"({"v": "x"})", R"("x")"},
      {"text_or_null", R"({"v": null})", R"("none")"},
      {"text_or_null", R"({})", R"("none")"},
      {"text_or_null", R"({"v": false})",
       "invalid argument `v` of command `text_or_null`: invalid type: boolean `false`, expected a "
       "string",
       true},
      {"flag", R"({"v": true})", "true"},
      {"flag", R"({"v": 0})",
       "invalid argument `v` of command `flag`: invalid type: integer `0`, expected a boolean",
       true},
      {"flag", R"({})", "invalid argument `v` of command `flag`: missing value", true},
      {"bytes", R"({"v": [0, 255]})", "[0,255]"},
      {"bytes", R"({"v": [0, 256]})",
       "invalid argument `v` of command `bytes`: [1]: invalid value: integer `256`, expected u8",
       true},
      {"u32", R"({"v": 4294967295})", "4294967295"},
      {"u32", R"({"v": 4294967296})",
       "invalid argument `v` of command `u32`: invalid value: integer `4294967296`, expected u32",
       true},
      {"i32", R"({"v": -2147483648})", "-2147483648"},
      {"i32", R"({"v": 2147483648})",
       "invalid argument `v` of command `i32`: invalid value: integer `2147483648`, expected i32",
       true},
      {"pairs", R"({"v": [["a", "b"]]})", R"([["a","b"]])"},
      {"pairs", R"({"v": null})",
       "invalid argument `v` of command `pairs`: invalid type: null, expected a sequence", true},
      {"pairs", R"({"v": [["a", "b", "c"]]})",
       "invalid argument `v` of command `pairs`: [0]: invalid length 3, expected a tuple of size 2",
       true},
      {"pairs_or_null", R"({"v": null})", "[]"},
      {"pairs_or_null", R"({})", "[]"},
      {"pairs_or_null", R"({"v": [["a", 1]]})",
       "invalid argument `v` of command `pairs_or_null`: [0][1]: invalid type: integer `1`, "
       "expected a string",
       true},
      {"text_map", R"({"v": {"show": "Show", "quit": ""}})", R"({"quit":"","show":"Show"})"},
      {"text_map", R"({"v": {"quit": 3}})",
       "invalid argument `v` of command `text_map`: quit: invalid type: integer `3`, expected a "
       "string",
       true},
      {"text_map", R"({"v": []})",
       "invalid argument `v` of command `text_map`: invalid type: sequence, expected a map of "
       "strings",
       true},
      {"any", R"({"v": {"a": [1]}})", R"({"a":[1]})"},
      {"any", R"({})", "null"},
      // The window comes from the request, never from the page's arguments.
      {"window", R"({"window": "props-1"})", R"("main")"},
      {"two", R"({"second": 5})", "invalid argument `first` of command `two`: missing value", true},
      {"two", R"({"first": 1, "second": 5})",
       "invalid argument `second` of command `two`: invalid type: integer `5`, expected a string",
       true},
      {"two", R"({"first": 1, "second": "x", "third": 0})", R"([1,"x"])"},
  };
  for (const auto& c : cases) {
    // No window is passed, so the request comes from the default "main". That is why the window
    // row expects "main" although its arguments say "props-1".
    const auto a = call(table, c.command, json::parse(c.args));
    ASSERT_TRUE(a.handled) << c.command;
    // A row that should fail but succeeds gives an empty error text here, so it still shows up as
    // a mismatch.
    if (c.error) {
      EXPECT_EQ(a.error(), c.expected) << c.command << " " << c.args;
    } else {
      // Both sides are compared as parsed JSON, so the order of an object's keys does not matter.
      // An unexpected failure appears as a string starting with "error: ".
      EXPECT_EQ(a.value(), json::parse(c.expected)) << c.command << " " << c.args;
    }
  }
}

// A name is matched byte for byte, with no trimming and no folding of case. The near misses must
// be turned down without an answer and without running the registered body.
TEST(CommandDispatch, OnlyExactNamesAreHandled) {
  CommandTable table;
  std::atomic<int> runs{0};
  ASSERT_TRUE(table.add("platform", Mode::Main, [&] {
    ++runs;
    return json_result(json("linux"));
  }));
  // A second registration of a name keeps the first.
  EXPECT_FALSE(table.add("platform", Mode::Main, [] { return fail("second"); }));

  // These differ from the registered name by case, by a space at either end, by a missing last
  // letter, or by being empty.
  for (const char* name : {"Platform", "platform ", " platform", "platfor", "", "PLATFORM"}) {
    bool answered = false;
    // A false return tells the caller that the request was not taken. The callback must then stay
    // silent, or the caller could answer the same request twice.
    EXPECT_FALSE(table.handle({name, json::object(), "main"}, [&](CommandResult) {
      answered = true;
    })) << name;
    EXPECT_FALSE(answered) << name;
  }
  EXPECT_EQ(runs.load(), 0);

  const auto a = call(table, "platform");
  EXPECT_TRUE(a.handled);
  // This value also shows that the refused second registration did not replace the body, since
  // that one would have failed with "second".
  EXPECT_EQ(a.value(), "linux");
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.thread, std::this_thread::get_id());  // a main command answers on the caller
  EXPECT_EQ(table.names(), std::vector<std::string>{"platform"});
  EXPECT_EQ(table.mode("platform"), Mode::Main);
  // Looking up a mode follows the same exact match as a request does; an unknown name gives an
  // empty optional rather than a default mode.
  EXPECT_EQ(table.mode("Platform"), std::nullopt);
}

// Holds a task's body at a gate to prove that handle does not wait for it, then opens the gate and
// checks where the answer came from.
TEST(CommandDispatch, TaskCommandsAnswerFromTheirOwnThreadAfterHandleReturned) {
  CommandTable table;
  std::promise<void> release;
  // A shared future can be copied into the body by value, which a plain future does not allow.
  std::shared_future<void> released = release.get_future().share();
  table.add("wait", Mode::Task, args(arg::text("tag")), [&, released](const std::string& tag) {
    released.wait();
    return json_result(json(tag));
  });

  // The result and the thread id travel together through one promise, so reading the future hands
  // both to the test thread without further locking. A second answer would make set_value throw.
  std::promise<std::pair<CommandResult, std::thread::id>> answered;
  auto answer = answered.get_future();
  // The body cannot end before the release below, so `handle` must return without the answer.
  ASSERT_TRUE(table.handle({"wait", {{"tag", "t1"}}, "main"}, [&](CommandResult r) {
    answered.set_value({std::move(r), std::this_thread::get_id()});
  }));
  // The task has to be counted as soon as handle returns, whether or not its body has reached the
  // gate yet.
  EXPECT_EQ(table.running_tasks(), 1u);
  release.set_value();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [result, thread] = answer.get();
  EXPECT_EQ(result.value().parse(), "t1");
  EXPECT_NE(thread, std::this_thread::get_id());
  // The answer is sent from the task's thread, which may still be finishing when the test receives
  // it. The count is therefore compared with zero after stop has waited for the tasks.
  EXPECT_TRUE(table.stop(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(table.running_tasks(), 0u);
}

// The arguments of a task command are read on the task's thread, so even a fault in them is
// reported from there and the caller gets its answer the same way as on success.
TEST(CommandDispatch, TaskArgumentErrorsAreAnsweredByTheTaskToo) {
  CommandTable table;
  std::atomic<bool> ran{false};
  table.add("task", Mode::Task, args(arg::id("id")), [&](std::uint64_t) {
    ran = true;
    return done();
  });
  const auto a = call(table, "task", {{"id", "x"}});
  EXPECT_EQ(a.error(),
            "invalid argument `id` of command `task`: invalid type: string \"x\", expected u64");
  EXPECT_NE(a.thread, std::this_thread::get_id());
  // The body takes an id and none could be read, so it must not have been entered.
  EXPECT_FALSE(ran.load());
}

TEST(CommandDispatch, ABodyThatThrowsIsAnsweredOnce) {
  CommandTable table;
  // The return type is spelled out because a lambda that does nothing but throw would otherwise be
  // deduced to return void.
  auto boom = []() -> CommandResult { throw std::runtime_error("boom"); };
  table.add("main_throws", Mode::Main, boom);
  table.add("task_throws", Mode::Task, boom);
  for (const char* name : {"main_throws", "task_throws"}) {
    const auto a = call(table, name);
    // The exception becomes an ordinary error result holding the command's name and the text of
    // what(), on the calling thread and on a task alike.
    EXPECT_EQ(a.error(), fmt::format("command `{}` failed: boom", name));
    EXPECT_EQ(a.count, 1) << name;
  }
}

TEST(CommandDispatch, StopCancelsWaitingTasksAndWaitsForThem) {
  CommandTable table;
  std::promise<void> started;
  // The token is supplied by the table and not by the page, so the request below can send an empty
  // object.
  table.add("until_stopped", Mode::Task, args(arg::stop_token()), [&](CancellationToken stop) {
    started.set_value();
    // Waits on the token alone: only `stop` can end this body.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    stop.wait(cv, lock, [] { return false; });
    return fail("stopped");
  });
  std::promise<CommandResult> answered;
  auto answer = answered.get_future();
  ASSERT_TRUE(table.handle({"until_stopped", json::object(), "main"},
                           [&](CommandResult r) { answered.set_value(std::move(r)); }));
  // Makes sure the body is running before stop is called; otherwise the test might cancel a task
  // that has not begun and prove nothing about a waiting one.
  started.get_future().wait();
  EXPECT_TRUE(table.stop(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  // A wait of zero seconds: once stop has returned true, the answer must already have been
  // delivered.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.get().error(), "stopped");
}

// A window that closes takes the reader of its requests' answers with it: the task bodies its page
// started are cancelled, those of other windows run on.
TEST(CommandDispatch, ClosingAWindowCancelsOnlyTheTasksItsPageStarted) {
  CommandTable table;
  // The task bodies use the mutex, the condition variable and the vector by reference, so the
  // table has to be stopped before these go out of scope at the end of the test.
  std::mutex m;
  std::condition_variable_any cv;
  std::vector<CancellationToken> tokens;  // m
  table.add("until_cancelled", Mode::Task, args(arg::stop_token()), [&](CancellationToken stop) {
    std::unique_lock lock(m);
    tokens.push_back(stop);
    cv.notify_all();
    // Waiting gives up m, which lets the second body store its token and the test thread look at
    // the vector while both tasks are blocked.
    stop.wait(cv, lock, [] { return false; });
    return fail("cancelled");
  });
  std::promise<CommandResult> dialog_answered, main_answered;
  ASSERT_TRUE(table.handle({"until_cancelled", json::object(), "dlg-add-1"},
                           [&](CommandResult r) { dialog_answered.set_value(std::move(r)); }));
  ASSERT_TRUE(table.handle({"until_cancelled", json::object(), "main"},
                           [&](CommandResult r) { main_answered.set_value(std::move(r)); }));
  {
    std::unique_lock lock(m);
    // Both bodies must have stored their tokens before a window is closed, so that each window has
    // a running task at that moment.
    cv.wait(lock, [&] { return tokens.size() == 2; });
  }
  table.window_closed("dlg-add-2");  // no such request: nothing happens
  table.window_closed("dlg-add-1");
  auto dialog_answer = dialog_answered.get_future();
  EXPECT_EQ(dialog_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  {
    std::lock_guard lock(m);
    // Exactly one of the two tokens is cancelled. It belongs to the dialog, whose answer has just
    // arrived, so the task of "main" is still waiting.
    EXPECT_EQ(std::count_if(tokens.begin(), tokens.end(),
                            [](const CancellationToken& t) { return t.is_cancelled(); }),
              1);
  }
  // Stopping the table ends both, whatever happened above.
  EXPECT_TRUE(table.stop(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(dialog_answer.get().error(), "cancelled");
  EXPECT_EQ(main_answered.get_future().get().error(), "cancelled");
}

}  // namespace
}  // namespace vyk::app
