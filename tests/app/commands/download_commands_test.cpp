// The commands on downloads, on a real Manager and a loopback server.

#include <gtest/gtest.h>

#include <thread>

#include "app/commands/list_journal.h"
#include "tests/app/commands/commands_fixture.h"
#include "tests/support/test_http_server.h"

namespace vyk::app {
namespace {

using nlohmann::json;

// Each row has a fault in its arguments, and the command must report it before touching the
// Manager. Several rows name id 1, which does not exist here; the argument error has to win over
// "download not found".
TEST_F(CommandsTest, ArgumentErrorsAreAnsweredBeforeAnythingChanges) {
  begin();
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Options can fail as a whole or in one field, and in the second case the field's name comes
  // before the fault, as in "headers: invalid type". The row with delete_files shows that argument
  // names are matched exactly: the command reads deleteFiles, so the other spelling counts as
  // missing.
  const Case cases[] = {
      {"add_download", "{}", "invalid argument `opts` of command `add_download`: missing value"},
      {"add_download", R"({"opts": "http://127.0.0.1:9/a"})",
       "invalid argument `opts` of command `add_download`: invalid type: string "
       "\"http://127.0.0.1:9/a\", expected struct AddOptions"},
      {"add_download", R"({"opts": []})",
       "invalid argument `opts` of command `add_download`: invalid length 0, expected struct "
       "AddOptions with 11 elements"},
      {"add_download", R"({"opts": {"file_name": "a"}})",
       "invalid argument `opts` of command `add_download`: missing field `url`"},
      {"add_download", R"({"opts": {"url": "http://127.0.0.1:9/a", "headers": null}})",
       "invalid argument `opts` of command `add_download`: headers: invalid type: null, expected "
       "a sequence"},
      {"add_download", R"({"opts": {"url": "http://127.0.0.1:9/a", "queue_id": -1}})",
       "invalid argument `opts` of command `add_download`: queue_id: invalid value: integer `-1`, "
       "expected u64"},
      {"start_downloads", "{}",
       "invalid argument `ids` of command `start_downloads`: missing value"},
      {"start_downloads", R"({"ids": [1, "2"]})",
       "invalid argument `ids` of command `start_downloads`: [1]: invalid type: string \"2\", "
       "expected u64"},
      {"pause_downloads", R"({"ids": 1})",
       "invalid argument `ids` of command `pause_downloads`: invalid type: integer `1`, expected a "
       "sequence"},
      {"remove_downloads", R"({"ids": []})",
       "invalid argument `deleteFiles` of command `remove_downloads`: missing value"},
      {"remove_downloads", R"({"ids": [], "delete_files": true})",
       "invalid argument `deleteFiles` of command `remove_downloads`: missing value"},
      {"remove_downloads", R"({"ids": [], "deleteFiles": null})",
       "invalid argument `deleteFiles` of command `remove_downloads`: invalid type: null, "
       "expected a boolean"},
      {"redownload", R"({"id": null})",
       "invalid argument `id` of command `redownload`: invalid type: null, expected u64"},
      {"refresh_address", R"({"url": "http://127.0.0.1:9/a"})",
       "invalid argument `id` of command `refresh_address`: missing value"},
      {"refresh_address", R"({"id": 1, "url": null})",
       "invalid argument `url` of command `refresh_address`: invalid type: null, expected a "
       "string"},
      {"move_rename", R"({"id": 1, "dir": "", "name": 7})",
       "invalid argument `name` of command `move_rename`: invalid type: integer `7`, expected a "
       "string"},
      {"move_rename", R"({"id": 1, "name": "a"})",
       "invalid argument `dir` of command `move_rename`: missing value"},
  };
  for (const auto& c : cases) {
    const auto a = call(c.command, json::parse(c.args));
    ASSERT_TRUE(a.handled) << c.command;
    EXPECT_EQ(a.error(), c.error) << c.command << " " << c.args;
  }
  // None of the refused requests may have left a trace, neither a record in the list nor an event
  // telling the pages to read it again.
  EXPECT_EQ(call("list_downloads").value(), json::array());
  EXPECT_EQ(events.count("list_changed"), 0u);
}

// Options may come as an object with named fields or as a sequence of values in a fixed order. The
// additions build on each other, since ids are handed out in turn and a file name already taken
// affects the next one.
TEST_F(CommandsTest, AddDownloadTakesBothFormsAndAnswersTheNewSnapshot) {
  begin();
  const std::string d = downloads().string();
  struct Case {
    const char* opts;
    // Fields of the answer, or the start of the error text.
    const char* expected;
    const char* error_prefix = nullptr;
  };
  const std::string musics = d + "/Musics";
  const std::string compressed = d + "/Compressed";
  const std::string own = d + "/own";
  // Each row is a pair: the options to send, then the fields expected in the answer. Doubled
  // braces are literal braces to the formatter, and {0}, {1} and {2} are replaced by the folders.
  // The third row asks for x.zip again and gets "x (2).zip", as the second row holds the first
  // name. The fourth gives a queue id in fifth place, so it is answered as queued, not paused.
  const std::string cases_json = fmt::format(R"([
    [{{"url": "http://127.0.0.1:9/a/song.mp3"}},
     {{"id": 1, "file_name": "song.mp3", "category": "Musics", "save_dir": "{0}",
       "status": "paused", "max_connections": null, "queue_id": null, "headers": [],
       "speed": 0.0, "eta": null, "connections": 0}}],
    [["http://127.0.0.1:9/x.zip"],
     {{"id": 2, "file_name": "x.zip", "category": "Compressed", "save_dir": "{1}"}}],
    [{{"url": "http://127.0.0.1:9/x.zip", "not_a_field": {{"a": 1}}, "max_connections": null}},
     {{"id": 3, "file_name": "x (2).zip", "max_connections": null}}],
    [["http://127.0.0.1:9/x.zip", "mine.zip", "{2}", "Videos", 1, false, 0,
      [["Cookie", "a=1"]], "http://127.0.0.1:9/", "note", null],
     {{"id": 4, "file_name": "mine.zip", "save_dir": "{2}", "category": "Videos",
       "queue_id": 1, "status": "queued", "max_connections": 0,
       "headers": [["Cookie", "a=1"]], "referrer": "http://127.0.0.1:9/",
       "description": "note"}}]
  ])",
                                             musics, compressed, own);
  for (const auto& c : json::parse(cases_json)) {
    const auto a = call("add_download", {{"opts", c[0]}});
    ASSERT_TRUE(a.ok()) << c[0] << " " << a.error();
    // Just the fields a row lists are compared, so a row can leave out whatever it does not care
    // about. A listed field that is absent from the answer makes at() throw.
    for (const auto& [key, value] : c[1].items()) {
      EXPECT_EQ(a.value().at(key), value) << key << " of " << c[0];
    }
  }

  // The Manager's own refusal comes through as its text, and nothing is added.
  const auto bad = call("add_download", {{"opts", {{"url", "ftp://127.0.0.1:9/a"}}}});
  // A search from the back that may start at position 0 alone finds the text just when the error
  // begins with it. The rest of the message is left open.
  EXPECT_EQ(bad.error().rfind("invalid URL: ", 0), 0u) << bad.error();

  // The list in ascending ids, as the pages read it; the queued one is in its queue.
  const auto list = call("list_downloads").value();
  // Four records for five requests: the refused address was not stored. The size is asserted first
  // because the loop below indexes by it.
  ASSERT_EQ(list.size(), 4u);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].at("id"), i + 1);
  const auto queues = call("get_queues").value();
  EXPECT_EQ(queues[0].at("items"), json::array({4}));
}

// A list of ids is worked through one by one with no undoing: those before an unknown id keep
// their effect, and those after it are not reached. The error alone does not mean that nothing
// happened.
TEST_F(CommandsTest, StartAndPauseWorkThroughIdsInOrderUntilTheFirstUnknown) {
  vyk::test::TestHttpServer server;
  // That is 4 MiB, which at 64 KiB a second takes 64 seconds, longer than the checks on a running
  // download need.
  const auto content = vyk::test::make_content(4 << 20);
  // One slow connection each: a minute per file, so nothing finishes while the test looks at it;
  // the pauses end them.
  server.route("/one.bin", vyk::test::serve_file({.content = content, .pace = 64 << 10}));
  server.route("/two.bin", vyk::test::serve_file({.content = content, .pace = 64 << 10}));
  begin(R"("max_connections": 1)");
  // Added without a start, both downloads are paused, and they get ids 1 and 2 in this order.
  ASSERT_TRUE(call("add_download", {{"opts", {{"url", server.url("/one.bin")}}}}).ok());
  ASSERT_TRUE(call("add_download", {{"opts", {{"url", server.url("/two.bin")}}}}).ok());

  // Id 1 is started, 99 stops the walk with the error, and 2 stays as it was.
  EXPECT_EQ(call("start_downloads", {{"ids", {1, 99, 2}}}).error(), "download not found");
  // The command returns before the transfer has reached the server, so the test waits for the
  // request to arrive before it looks at any state.
  ASSERT_TRUE(eventually([&] { return !server.requests_for("/one.bin").empty(); }));
  EXPECT_NE(listed(1).at("status"), "paused");
  EXPECT_EQ(listed(2).at("status"), "paused");
  EXPECT_TRUE(server.requests_for("/two.bin").empty());

  // A running download refuses what needs it stopped.
  struct Refused {
    const char* command;
    json args;
  };
  // All three would change the address or file of a transfer in progress. The arguments are
  // otherwise valid, so the running state of download 1 is the reason for the refusal.
  const Refused refused[] = {
      {"redownload", {{"id", 1}}},
      {"refresh_address", {{"id", 1}, {"url", server.url("/two.bin")}}},
      {"move_rename", {{"id", 1}, {"dir", ""}, {"name", "other.bin"}}},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(call(r.command, r.args).error(), "stop the download first") << r.command;
  }

  // Empty lists do nothing and answer null.
  EXPECT_EQ(call("start_downloads", {{"ids", json::array()}}).value(), nullptr);
  EXPECT_EQ(call("pause_downloads", {{"ids", json::array()}}).value(), nullptr);
  // An empty list must not be taken to mean every download: the second one has not been started.
  EXPECT_EQ(listed(2).at("status"), "paused");

  // The same rule as for starting: download 1 is paused although the call as a whole reports the
  // unknown id.
  EXPECT_EQ(call("pause_downloads", {{"ids", {1, 99}}}).error(), "download not found");
  // Pausing is a request to the running transfer, and the status follows once it has wound down,
  // so it is polled rather than read once.
  ASSERT_TRUE(eventually([&] { return listed(1).at("status") == "paused"; }));

  ASSERT_TRUE(call("start_downloads", {{"ids", {2}}}).ok());
  // Waits for the transfer to be under way, so that pause_all meets a running download and not one
  // about to start.
  ASSERT_TRUE(eventually([&] { return !server.requests_for("/two.bin").empty(); }));
  EXPECT_EQ(call("pause_all").value(), nullptr);
  ASSERT_TRUE(eventually([&] { return listed(2).at("status") == "paused"; }));
}

// Follows one download from its addition with an immediate start to the removal of both the record
// and the file on disk.
TEST_F(CommandsTest, ADownloadAddedWithStartCompletesAndCanBeRemovedWithItsFile) {
  vyk::test::TestHttpServer server;
  const auto content = vyk::test::make_content(300 << 10);
  server.route("/file.bin", vyk::test::serve_file({.content = content}));
  begin();
  const auto added =
      call("add_download", {{"opts", {{"url", server.url("/file.bin")}, {"start", true}}}});
  ASSERT_TRUE(added.ok()) << added.error();
  // The event marks the end of the transfer; the record and the file are read after it, since the
  // call that added the download returned long before.
  ASSERT_TRUE(events.wait_count("completed", 1));
  const auto done = listed(1);
  EXPECT_EQ(done.at("status"), "completed");
  // The folder is taken from the record, because the options named none and the Manager chose it.
  const auto file = std::filesystem::path(done.at("save_dir").get<std::string>()) / "file.bin";
  EXPECT_EQ(read_file(file), *content);

  // Unlike starting and pausing, removal passes over an unknown id: 42 does not exist, yet the
  // answer is null and download 1 is gone together with its file.
  EXPECT_EQ(call("remove_downloads", {{"ids", {1, 42}}, {"deleteFiles", true}}).value(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(call("list_downloads").value(), json::array());
}

// The rows share one download that has not been started, and they run in order. Refused operations
// must leave it alone, so the final record shows the effect of the two accepted ones.
TEST_F(CommandsTest, OperationsOnAStoppedDownload) {
  begin();
  ASSERT_TRUE(call("add_download", {{"opts", {{"url", "http://127.0.0.1:9/a.bin"}}}}).ok());
  const std::string moved = (downloads() / "moved").string();
  struct Case {
    const char* command;
    json args;
    // null, or the error text (a prefix when it ends in "*").
    json expected;
  };
  // The address with spaces around it is accepted, and the check after the loop expects it stored
  // without them. The refused rows use an unknown id, an unsupported scheme or a name that would
  // point to the parent folder.
  const Case cases[] = {
      {"redownload", {{"id", 99}}, "download not found"},
      {"refresh_address", {{"id", 99}, {"url", "http://127.0.0.1:9/b.bin"}}, "download not found"},
      {"refresh_address", {{"id", 1}, {"url", "ftp://127.0.0.1/b.bin"}}, "invalid URL: *"},
      {"refresh_address", {{"id", 1}, {"url", "  http://127.0.0.1:9/b.bin "}}, nullptr},
      {"move_rename", {{"id", 99}, {"dir", ""}, {"name", "c.bin"}}, "download not found"},
      {"move_rename", {{"id", 1}, {"dir", ""}, {"name", ".."}}, "invalid file name"},
      {"move_rename", {{"id", 1}, {"dir", moved}, {"name", "c.bin"}}, nullptr},
  };
  for (const auto& c : cases) {
    const auto a = call(c.command, c.args);
    // A failed call would give a string here, not null, so this one comparison covers both success
    // and the empty answer.
    if (c.expected.is_null()) {
      EXPECT_EQ(a.value(), nullptr) << c.command << " " << c.args;
      continue;
    }
    std::string text = c.expected.get<std::string>();
    // A star at the end of the expected text is a mark for the test itself: it is taken off, and
    // the error needs to begin with what remains.
    if (text.ends_with('*')) {
      text.pop_back();
      EXPECT_EQ(a.error().rfind(text, 0), 0u) << c.command << ": " << a.error();
    } else {
      EXPECT_EQ(a.error(), text) << c.command << " " << c.args;
    }
  }
  const auto d = listed(1);
  EXPECT_EQ(d.at("url"), "http://127.0.0.1:9/b.bin");
  EXPECT_EQ(d.at("save_dir"), moved);
  EXPECT_EQ(d.at("file_name"), "c.bin");
  // The target folder is created by the move even though there is no downloaded data to put in it
  // yet.
  EXPECT_TRUE(std::filesystem::is_directory(moved));

  // Removing nothing answers null and still reports both changes.
  events.clear();
  EXPECT_EQ(call("remove_downloads", {{"ids", json::array()}, {"deleteFiles", false}}).value(),
            nullptr);
  // The events were cleared just before, so these two come from the empty removal, with the list
  // reported ahead of the queues.
  EXPECT_EQ(events.types(), (std::vector<std::string>{"list_changed", "queues_changed"}));
  EXPECT_EQ(call("list_downloads").value().size(), 1u);
}

// A window that follows one download reads that record alone, the same as the list shows it; the
// whole list is written away from the caller's thread.
TEST_F(CommandsTest, OneDownloadIsReadAloneAsTheListShowsIt) {
  begin();
  for (const char* url : {"http://127.0.0.1:9/a.bin", "http://127.0.0.1:9/b.bin"}) {
    ASSERT_TRUE(call("add_download", {{"opts", {{"url", url}}}}).ok());
  }
  // Kept as the reference for the reads below: each single record has to equal the entry the list
  // gave for it.
  const auto list = call("list_downloads");
  ASSERT_EQ(list.value().size(), 2u);
  EXPECT_NE(list.thread, std::this_thread::get_id()) << "the list is written on a task";

  struct Case {
    json args;
    // The record of the list at this index, or the error text.
    json expected;
  };
  // A number is an index into that list, so id 1 is expected at index 0 and id 2 at index 1. Ids 0
  // and 3 lie just outside the ones in use.
  const Case cases[] = {
      {{{"id", 1}}, 0},
      {{{"id", 2}}, 1},
      {{{"id", 3}}, "download not found"},
      {{{"id", 0}}, "download not found"},
      {json::object(), "invalid argument `id` of command `get_download`: missing value"},
      {{{"id", "1"}},
       "invalid argument `id` of command `get_download`: invalid type: string \"1\", expected u64"},
  };
  for (const auto& c : cases) {
    const auto a = call("get_download", c.args);
    ASSERT_TRUE(a.handled) << c.args;
    // The JSON type of the expected value picks the check: a string is an error text, a number is
    // an index.
    if (c.expected.is_string()) {
      EXPECT_EQ(a.error(), c.expected.get<std::string>()) << c.args;
    } else {
      EXPECT_EQ(a.value(), list.value()[c.expected.get<std::size_t>()]) << c.args;
    }
  }

  // A change shows in the next read.
  ASSERT_TRUE(call("refresh_address", {{"id", 2}, {"url", "http://127.0.0.1:9/c.bin"}}).ok());
  // The single read must give the record as it is now, and not what was seen when the list was
  // written.
  EXPECT_EQ(call("get_download", {{"id", 2}}).value().at("url"), "http://127.0.0.1:9/c.bin");
}

// A folder or name from a page meets the Manager's one rule: a NUL (which once sent the free-name
// search round without end while the windows waited), another control character or a relative
// folder is refused at once with its text, and nothing changes.
TEST_F(CommandsTest, ABadFolderOrNameFromAPageIsRefusedAtOnce) {
  begin();
  ASSERT_TRUE(call("add_download", {{"opts", {{"url", "http://127.0.0.1:9/a.bin"}}}}).ok());
  // The length is given because a string built from a plain literal would end at the NUL. Here the
  // folder is "Dl" followed by a NUL and an x; code that cut it at the NUL would use the folder
  // Dl, and a check below makes sure that this was not created.
  const std::string nul = (downloads() / "Dl").string() + std::string("\0x", 2);
  const std::string url = "http://127.0.0.1:9/b.bin";
  // The record and the settings are saved before the bad requests, to be compared in full
  // afterwards.
  const json download = listed(1);
  const json settings = call("get_settings").value();
  // Settings are sent as a whole, so each row takes a copy of the current ones and replaces the
  // single value at the given JSON pointer. Any refusal is then due to that value.
  const auto settings_with = [&](const json::json_pointer& at, const std::string& value) {
    json s = settings;
    s[at] = value;
    return json{{"settings", s}};
  };
  const auto cannot_use = [](const std::string& dir) { return "cannot use the folder " + dir; };
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // The same two texts are expected whichever command brings the bad value: a folder is repeated
  // in its message, a file name is not. The name with a NUL is built with length 6, one letter,
  // the NUL and ".bin". The category's folder is refused for the line break inside it.
  const Case cases[] = {
      {"add_download", {{"opts", {{"url", url}, {"save_dir", nul}}}}, cannot_use(nul)},
      {"add_download", {{"opts", {{"url", url}, {"save_dir", "rel/dir"}}}}, cannot_use("rel/dir")},
      {"add_download",
       {{"opts", {{"url", url}, {"file_name", std::string("b\0.bin", 6)}}}},
       "invalid file name"},
      {"move_rename", {{"id", 1}, {"dir", nul}, {"name", "a.bin"}}, cannot_use(nul)},
      {"move_rename", {{"id", 1}, {"dir", "rel/dir"}, {"name", "a.bin"}}, cannot_use("rel/dir")},
      {"move_rename", {{"id", 1}, {"dir", ""}, {"name", "a\tb.bin"}}, "invalid file name"},
      {"save_settings", settings_with(json::json_pointer("/download_dir"), nul), cannot_use(nul)},
      {"save_settings", settings_with(json::json_pointer("/download_dir"), "rel/dir"),
       cannot_use("rel/dir")},
      {"save_settings", settings_with(json::json_pointer("/categories/0/sub_dir"), "Mu\nsic"),
       cannot_use("Mu\nsic")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.command << " " << c.args;
  }
  EXPECT_EQ(call("list_downloads").value().size(), 1u);
  // The whole record is compared, so a refused move that had already altered one field would be
  // noticed.
  EXPECT_EQ(listed(1), download);
  EXPECT_EQ(call("get_settings").value(), settings);
  EXPECT_FALSE(std::filesystem::exists(downloads() / "Dl"));
  // A relative folder would have been created under the working directory of the test process, so
  // that is where this looks.
  EXPECT_FALSE(std::filesystem::exists("rel"));
}

// The main window keeps the list by asking for what changed since its last answer: each step
// does something to the list, then asks from a revision answered earlier.
TEST_F(CommandsTest, ListChangesAnswersWhatChangedSinceAnEarlierAnswer) {
  begin();
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    const std::string url = std::string("http://127.0.0.1:9/") + name;
    ASSERT_TRUE(call("add_download", {{"opts", {{"url", url}}}}).ok());
  }
  // The answer of step n is stored at index n, which lets a later step name the earlier answer it
  // starts from.
  std::vector<std::uint64_t> revisions;  // of each step's answer, in order
  auto ids = [](const json& snapshots) {
    std::vector<std::uint64_t> out;
    for (const auto& d : snapshots) out.push_back(d.at("id").get<std::uint64_t>());
    return out;
  };
  using Ids = std::vector<std::uint64_t>;
  struct Step {
    const char* what;
    std::function<void()> act;
    // Asks from the answer of this earlier step (-1: revision 0; a number past the steps: a
    // revision never answered).
    int since;
    bool whole;
    Ids changed;
    Ids removed;
  };
  const std::string dir = downloads().string();
  // Steps depend on those before them. From answer 2, the next step sees the new download 4 and
  // the removed 1. Asking from answer 1 adds the rename of 2, giving {2, 4} and {1}. Answer 0
  // gives the same, as nothing happened between the two. A whole answer lists the records that
  // exist and leaves the removals empty, even though 1 was removed earlier.
  const Step steps[] = {
      {"the first read", [] {}, -1, true, {1, 2, 3}, {}},
      {"nothing happened", [] {}, 0, false, {}, {}},
      {"a rename",
       [&] {
         ASSERT_TRUE(call("move_rename", {{"id", 2}, {"dir", dir}, {"name", "b2.bin"}}).ok());
       },
       1,
       false,
       {2},
       {}},
      {"an addition and a removal",
       [&] {
         ASSERT_TRUE(call("add_download", {{"opts", {{"url", "http://127.0.0.1:9/d.bin"}}}}).ok());
         ASSERT_TRUE(call("remove_downloads", {{"ids", {1}}, {"deleteFiles", false}}).ok());
       },
       2,
       false,
       {4},
       {1}},
      {"from two answers back", [] {}, 1, false, {2, 4}, {1}},
      {"from the first answer", [] {}, 0, false, {2, 4}, {1}},
      {"a queue set",
       [&] {
         ASSERT_TRUE(call("set_queue", {{"ids", {3}}, {"queueId", 1}}).ok());
       },
       5,
       false,
       {3},
       {}},
      {"from revision 0 again", [] {}, -1, true, {2, 3, 4}, {}},
      {"from a revision never answered", [] {}, 99, true, {2, 3, 4}, {}},
  };
  for (const auto& step : steps) {
    step.act();
    std::uint64_t since = 0;
    if (step.since >= 0) {
      // When step n runs, n revisions are stored, so 99 is past the end. It is turned into the
      // latest revision plus 1000, a number the journal has not reached, and the journal must fall
      // back to the whole list.
      since = step.since < static_cast<int>(revisions.size()) ? revisions[step.since]
                                                              : revisions.back() + 1000;
    }
    const auto answer = call("list_changes", {{"since", since}});
    ASSERT_TRUE(answer.ok()) << step.what << ": " << answer.error();
    const json a = answer.value();
    EXPECT_EQ(a.at("whole"), step.whole) << step.what;
    EXPECT_EQ(ids(a.at("changed")), step.changed) << step.what;
    EXPECT_EQ(a.at("removed").get<Ids>(), step.removed) << step.what;
    // Changed records are the list's own snapshots.
    for (const auto& d : a.at("changed")) {
      // The page puts these records in place of its own, so they have to be complete and equal to
      // what a full read would give.
      EXPECT_EQ(d, listed(d.at("id").get<std::uint64_t>())) << step.what;
    }
    const auto revision = a.at("revision").get<std::uint64_t>();
    if (!revisions.empty()) {
      // A revision moves on exactly when something changed since the last answer.
      const bool moved = revision != revisions.back();
      // If the number differs from the previous one it has to be larger. A revision that went back
      // would make a page ask for changes it already has.
      EXPECT_EQ(moved, revision > revisions.back()) << step.what;
    }
    // Stored after the comparison above, which needs the previous answer at the end of the vector.
    revisions.push_back(revision);
  }
  // The second step did nothing, so its answer repeats the revision of the first, while the rename
  // after it moves the number on.
  EXPECT_EQ(revisions[1], revisions[0]);
  EXPECT_GT(revisions[2], revisions[1]);

  EXPECT_EQ(call("list_changes").error(),
            "invalid argument `since` of command `list_changes`: missing value");
}

// Removals are remembered up to a limit: a page that asks from before the oldest one kept gets
// the whole list, for it could not tell which of its records are gone.
TEST(ListJournalTest, ForgottenRemovalsAnswerTheWholeList) {
  // The journal is used alone here, with invented lists, because reaching its limit through real
  // downloads would take a great many of them.
  ListJournal journal;
  // Makes a list of records with consecutive ids: first 2 and count 3 give the ids 2, 3 and 4.
  auto snapshots = [](std::uint64_t first, std::uint64_t count) {
    std::vector<DownloadSnapshot> out;
    for (std::uint64_t id = first; id < first + count; ++id) {
      DownloadSnapshot s;
      s.record.id = id;
      s.record.file_name = "f" + std::to_string(id);
      out.push_back(s);
    }
    return out;
  };
  // Each read stands for the state of the list at that moment. The journal is not told about
  // removals; it finds them by comparing the ids it is given with those of the read before.
  auto read = [&](std::uint64_t first, std::uint64_t count, std::uint64_t since) {
    return journal.changes([&] { return snapshots(first, count); }, since).parse();
  };
  // Two more than the limit. With a limit of K the ids run from 1 to K + 2: the second read drops
  // id 1, the third drops 2 to K + 1, which is K removals, and the last id stays.
  const auto all = ListJournal::kKeptRemovals + 2;
  const auto start = read(1, all, 0).at("revision").get<std::uint64_t>();
  // One removal: remembered.
  const auto one = read(2, all - 1, start);
  EXPECT_EQ(one.at("whole"), false);
  EXPECT_EQ(one.at("removed"), json::array({1}));
  const auto after_one = one.at("revision").get<std::uint64_t>();
  // As many again as are kept: the first removal is forgotten.
  const auto last = all;
  const auto none = read(last, 1, after_one);
  EXPECT_EQ(none.at("whole"), false);
  // Exactly as many removals as the journal keeps, so this answer can still be given as a list of
  // changes.
  EXPECT_EQ(none.at("removed").size(), ListJournal::kKeptRemovals);
  struct Case {
    std::uint64_t since;
    bool whole;
  };
  // From the start a page would also have to hear about id 1, whose removal has been pushed out,
  // so it gets the whole list. From the second read on, every removal it missed is still
  // remembered.
  const Case cases[] = {
      {start, true}, {after_one, false}, {none.at("revision").get<std::uint64_t>(), false}};
  for (const auto& c : cases) {
    // These reads pass the same single record again, so nothing more is removed or forgotten and
    // the cases do not affect each other.
    EXPECT_EQ(read(last, 1, c.since).at("whole"), c.whole) << c.since;
  }
}

}  // namespace
}  // namespace vyk::app
