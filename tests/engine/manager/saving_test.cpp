// Saves that fail: tried again at the ticker's rhythm until they succeed, reported to the pages
// on every failed try and once when saving works again, logged once rather than every second, and
// an exit whose save fails says so. A new download's record on disk before its first file without
// a save; a state that did not change is not written again.
//
// A folder standing where a state file is to be replaced makes its saves fail the way a full or
// broken disk does, also for root, who passes every permission check.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/manager/manager_texts.h"
#include "engine/records/state_files.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

// Shuts a Manager of a test's own down however the test ends.
struct ShutDownAtEnd {
  std::shared_ptr<Manager>& manager;
  ~ShutDownAtEnd() { manager->shutdown(); }
};

class SavingTest : public ManagerTest {
 protected:
  void SetUp() override {
    write_settings(R"("resume_on_start": false)");
    start();
  }
  // Puts a folder (not empty) where `file` of the data folder is.
  void block(std::string_view file) {
    fs::remove(data() / file);
    fs::create_directories(data() / file / "in the way");
  }
  void unblock(std::string_view file) { fs::remove_all(data() / file); }
  std::size_t logged(std::string_view message) {
    const auto all = logs.messages("vyk_engine::manager");
    return static_cast<std::size_t>(std::ranges::count(all, message));
  }

  test::LogCapture logs;
};

TEST_F(SavingTest, AFailedSaveIsTriedAgainUntilItSucceeds) {
  block("downloads.json");
  ASSERT_TRUE(manager->add({.url = "http://127.0.0.1:9/kept.bin"}).ok());
  // Tried again with nothing else changed, and reported at every try.
  ASSERT_TRUE(events.wait_count("save_failed", 2));
  const auto payloads = events.payloads();
  EXPECT_NE(
      std::ranges::find(
          payloads, R"({"type":"save_failed","data":{"error":"downloads.json: Is a directory"}})"),
      payloads.end());
  EXPECT_EQ(events.count("save_recovered"), 0u);
  EXPECT_EQ(logged("saving state failed: Is a directory"), 1u);

  unblock("downloads.json");
  ASSERT_TRUE(events.wait_count("save_recovered", 1));
  EXPECT_NE(read_file(data() / "downloads.json").find("kept.bin"), std::string::npos);
  EXPECT_EQ(events.types().back(), "save_recovered");
  EXPECT_TRUE(logs.contains("vyk_engine::manager", "saved " + (data() / "downloads.json").string() +
                                                       " again after failed saves"));
}

TEST_F(SavingTest, AFailedSettingsSaveIsTriedAgainToo) {
  block("settings.json");
  Settings s = manager->settings();
  s.speed_limit_kib = 77;
  ASSERT_TRUE(manager->update_settings(s).ok());
  ASSERT_TRUE(events.wait_count("save_failed", 2));
  EXPECT_EQ(events.payloads().back(),
            R"({"type":"save_failed","data":{"error":"settings.json: Is a directory"}})");
  EXPECT_EQ(logged("saving settings failed: Is a directory"), 1u);

  unblock("settings.json");
  ASSERT_TRUE(events.wait_count("save_recovered", 1));
  EXPECT_NE(read_file(data() / "settings.json").find(R"("speed_limit_kib": 77)"),
            std::string::npos);
}

TEST_F(SavingTest, AnExitWhoseLastSaveFailsSaysWhat) {
  block("downloads.json");
  ASSERT_TRUE(manager->add({.url = "http://127.0.0.1:9/lost.bin"}).ok());
  const SaveFailures failed = manager->shutdown();
  EXPECT_TRUE(failed.state);
  EXPECT_EQ(failed.text, "downloads.json: Is a directory");
  EXPECT_TRUE(logs.contains("vyk_engine::manager",
                            "the last save before exit failed; changes since the last successful "
                            "save are lost: downloads.json: Is a directory"));

  // An exit whose save went through says nothing.
  unblock("downloads.json");
  restart();
  EXPECT_FALSE(manager->shutdown().any());
}

// The record of a new download is on disk before the download makes its part file, without a
// save of downloads.json (which here cannot be written at all): a start after a crash at that
// moment finds the record that owns the file.
TEST_F(SavingTest, ANewDownloadsRecordIsOnDiskBeforeItsPartFileWithoutASave) {
  block("downloads.json");
  test::TestHttpServer server;
  server.route("/slow.bin",
               test::serve_file({.content = test::make_content(4 << 20), .pace = 256 * 1024}));
  auto added = manager->add({.url = server.url("/slow.bin"), .start = true});
  ASSERT_TRUE(added.ok());
  const std::uint64_t id = added.value().record.id;
  const fs::path folder = added.value().record.save_dir;
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "slow.bin.vykpart"); }, 30s));

  const JournalRead journal = read_journal(data() / kJournalFileName);
  ASSERT_FALSE(journal.lines.empty());
  ASSERT_TRUE(std::holds_alternative<DownloadRecord>(journal.lines.back().entry));
  const DownloadRecord& claimed = std::get<DownloadRecord>(journal.lines.back().entry);
  EXPECT_EQ(claimed.id, id);
  EXPECT_EQ(claimed.file_name, "slow.bin");
  EXPECT_EQ(claimed.save_dir, folder.string());
  EXPECT_FALSE(claimed.segments.empty());
}

// A folder at the journal's name does not hold downloads up: it is set aside (the journal is a file
// of the program's own), and the download goes on and is saved.
TEST_F(SavingTest, ADownloadGoesOnWhenTheJournalCannotBeWritten) {
  block(kJournalFileName);
  test::TestHttpServer server;
  const auto content = test::make_content(200'000);
  server.route("/small.bin", test::serve_file({.content = content}));
  auto added = manager->add({.url = server.url("/small.bin"), .start = true});
  ASSERT_TRUE(added.ok());
  ASSERT_TRUE(events.wait_count("completed", 1, 30s));
  EXPECT_TRUE(read_file(fs::path(added.value().record.save_dir) / "small.bin") == *content);
  EXPECT_TRUE(eventually(
      [&] { return read_file(data() / "downloads.json").find("small.bin") != std::string::npos; },
      30s));
}

// The data folder as a kill at this moment leaves it: every file the program wrote is flushed as it
// is written, so a copy of what is there now is what the next start finds.
LoadedState as_a_kill_leaves(const fs::path& data, const fs::path& copy) {
  fs::remove_all(copy);
  fs::create_directories(copy);
  for (const auto& e : fs::directory_iterator(data)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), copy / e.path().filename());
  }
  auto loaded = load_state(copy);
  EXPECT_TRUE(loaded.ok());
  return loaded.ok() ? std::move(loaded).value() : LoadedState{};
}

const DownloadRecord* find_download(const Persisted& p, std::uint64_t id) {
  for (const auto& r : p.downloads) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Every change that was answered is on disk before the answer, although neither downloads.json
// nor settings.json can be written now: adds (also those waiting behind the running limit, and
// one to a queue), settings, pauses, a new address, removals, queue edits and a queue stopped.
TEST_F(SavingTest, EveryAnsweredChangeIsOnDiskBeforeASave) {
  test::TestHttpServer server;
  auto held = std::make_shared<test::Gate>();
  server.route("/held.bin", [held](const test::Request&) {
    held->pass();
    return test::Reply::text(200, "held");
  });
  const test::OpenAtEnd open_at_end{held};
  Settings one_at_a_time = manager->settings();
  one_at_a_time.max_concurrent = 1;
  ASSERT_TRUE(manager->update_settings(one_at_a_time).ok());
  block("downloads.json");
  block("settings.json");
  const fs::path copy = data().parent_path() / "killed";

  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 5; ++i) {
    auto added = manager->add({.url = server.url("/held.bin"), .start = true});
    ASSERT_TRUE(added.ok());
    ids.push_back(added.value().record.id);
  }
  Queue night;
  night.name = "Night";
  std::uint64_t night_id = 0;
  std::uint64_t queued_id = 0;
  bool removed = false;
  const std::vector<std::pair<std::string, std::function<void()>>> doors = {
      {"adds", [] {}},
      {"settings",
       [&] {
         Settings s = manager->settings();
         s.speed_limit_kib = 77;
         ASSERT_TRUE(manager->update_settings(s).ok());
       }},
      {"a pause", [&] { ASSERT_TRUE(manager->pause(ids[4]).ok()); }},
      {"a new address",
       [&] { ASSERT_TRUE(manager->refresh_address(ids[3], server.url("/moved.bin")).ok()); }},
      {"a removal",
       [&] {
         manager->remove({ids[2]}, false);
         removed = true;
       }},
      {"a new queue",
       [&] {
         auto saved = manager->save_queue(night);
         ASSERT_TRUE(saved.ok());
         night_id = saved.value().id;
       }},
      {"downloads put in a queue",
       [&] {
         ASSERT_TRUE(manager->set_queue({ids[3], ids[4]}, night_id).ok());
       }},
      {"a queue reordered",
       [&] { ASSERT_TRUE(manager->move_in_queue(night_id, ids[4], -1).ok()); }},
      // Download 1 waits for a slot, started directly; it joins the queue's list as download 4
      // leaves it.
      {"a queue edited without an item",
       [&] {
         Queue edited = night;
         edited.id = night_id;
         edited.items = {ids[3], ids[1]};
         ASSERT_TRUE(manager->save_queue(edited).ok());
       }},
      // Its record still names the queue; the queue must not take it back at the next start.
      {"a download the queue let go, changed",
       [&] { ASSERT_TRUE(manager->refresh_address(ids[4], server.url("/moved.bin")).ok()); }},
      {"a queue stopped", [&] { ASSERT_TRUE(manager->stop_queue(night_id).ok()); }},
      {"a download added to a queue",
       [&] {
         auto added = manager->add({.url = server.url("/held.bin"), .queue_id = night_id});
         ASSERT_TRUE(added.ok());
         queued_id = added.value().record.id;
       }},
  };
  for (const auto& [door, change] : doors) {
    change();
    const LoadedState state = as_a_kill_leaves(data(), copy);
    const Persisted& p = state.persisted;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(find_download(p, ids[i]) == nullptr, removed && i == 2)
          << door << ", download " << i;
    }
    if (door == "settings") {
      EXPECT_EQ(state.settings.speed_limit_kib, 77u);
    }
    if (door == "a pause") {
      EXPECT_EQ(find_download(p, ids[4])->status, DownloadStatus::Paused) << door;
    }
    if (door == "a new address") {
      EXPECT_EQ(find_download(p, ids[3])->url, server.url("/moved.bin")) << door;
    }
    const auto queue = std::find_if(p.queues.begin(), p.queues.end(),
                                    [&](const Queue& q) { return q.id == night_id; });
    if (door == "a new queue") {
      ASSERT_NE(queue, p.queues.end()) << door;
      EXPECT_TRUE(queue->items.empty());
    }
    if (door == "downloads put in a queue") {
      ASSERT_NE(queue, p.queues.end()) << door;
      EXPECT_EQ(queue->items, (std::vector<std::uint64_t>{ids[3], ids[4]})) << door;
    }
    if (door == "a queue reordered") {
      ASSERT_NE(queue, p.queues.end()) << door;
      EXPECT_EQ(queue->items, (std::vector<std::uint64_t>{ids[4], ids[3]})) << door;
    }
    if (door == "a queue edited without an item") {
      ASSERT_NE(queue, p.queues.end()) << door;
      EXPECT_EQ(queue->items, (std::vector<std::uint64_t>{ids[3], ids[1]})) << door;
      EXPECT_EQ(find_download(p, ids[4])->status, DownloadStatus::Paused) << door;
      EXPECT_EQ(find_download(p, ids[1])->status, DownloadStatus::Queued) << door;
    }
    if (door == "a download the queue let go, changed") {
      ASSERT_NE(queue, p.queues.end()) << door;
      EXPECT_EQ(queue->items, (std::vector<std::uint64_t>{ids[3], ids[1]})) << door;
    }
    if (door == "a queue stopped") {
      // Its item queued for it, and the one that waited for a slot.
      EXPECT_EQ(find_download(p, ids[3])->status, DownloadStatus::Paused) << door;
      EXPECT_EQ(find_download(p, ids[1])->status, DownloadStatus::Paused) << door;
    }
    if (door == "a download added to a queue") {
      ASSERT_NE(queue, p.queues.end()) << door;
      EXPECT_EQ(queue->items, (std::vector<std::uint64_t>{ids[3], ids[1], queued_id})) << door;
      ASSERT_NE(find_download(p, queued_id), nullptr) << door;
      EXPECT_EQ(find_download(p, queued_id)->status, DownloadStatus::Queued) << door;
    }
  }
  // Deleting the queue takes its downloads out of it.
  ASSERT_TRUE(manager->delete_queue(night_id).ok());
  const LoadedState state = as_a_kill_leaves(data(), copy);
  EXPECT_TRUE(std::none_of(state.persisted.queues.begin(), state.persisted.queues.end(),
                           [&](const Queue& q) { return q.id == night_id; }));
  EXPECT_FALSE(find_download(state.persisted, ids[3])->queue_id.has_value());
}

// A download of unknown length (a chunked answer) goes to disk with its length before its file
// takes its name. Built from the journal's lines up to that moment (as a kill right after the
// rename leaves the disk), the next start knows the finished file as this download's: it is
// neither fetched again nor numbered beside the first.
TEST_F(SavingTest, AChunkedDownloadIsOnDiskWithItsLengthBeforeItsFileTakesItsName) {
  test::TestHttpServer server;
  const auto content = test::make_content(300'000, 5);
  auto requests = std::make_shared<std::atomic<int>>(0);
  auto file = test::serve_file({.content = content, .chunked = true});
  server.route("/report.bin", [file, requests](const test::Request& r) {
    requests->fetch_add(1);
    return file(r);
  });
  const std::string before = read_file(data() / "downloads.json");
  block("downloads.json");
  auto added = manager->add({.url = server.url("/report.bin"), .start = true});
  ASSERT_TRUE(added.ok());
  const std::uint64_t id = added.value().record.id;
  ASSERT_TRUE(events.wait_count("completed", 1, 30s));
  const fs::path folder = added.value().record.save_dir;
  ASSERT_TRUE(read_file(folder / "report.bin") == *content);
  stop();

  // The journal up to its last line before the one of the completion.
  const std::string journal = read_file(data() / kJournalFileName);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < journal.size();) {
    const std::size_t end = journal.find('\n', at);
    lines.push_back(journal.substr(at, end + 1 - at));
    at = end + 1;
  }
  const auto completion = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(R"("status":"completed")") != std::string::npos;
  });
  ASSERT_NE(completion, lines.end());
  std::string cut;
  for (auto it = lines.begin(); it != completion; ++it) cut += *it;
  unblock("downloads.json");
  write_file(data() / "downloads.json", before);
  write_file(data() / kJournalFileName, cut);

  const int fetched = requests->load();
  start();
  EXPECT_EQ(status(id), DownloadStatus::Completed);
  EXPECT_EQ(get(id).record.size, content->size());
  EXPECT_EQ(requests->load(), fetched);
  EXPECT_EQ(test::entries_of(folder), std::vector<std::string>{"report.bin"});
}

// Fills `disk` with a file until nothing more fits; gives its path.
fs::path fill(const fs::path& disk) {
  const fs::path filler = disk / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  return filler;
}

// A data folder on a full disk (the downloads go elsewhere): a download whose record cannot be
// put on disk makes no file. It waits, says why, and goes on once a save gets through; an add
// that cannot be put on disk is refused with the same words.
TEST(FullDataDisk, ADownloadWithoutARecordOnDiskMakesNoFileAndWaits) {
  bool skipped = false;
  const auto disk = test::private_tmpfs(512 * 1024, skipped);
  if (skipped) GTEST_SKIP() << "no mount namespace with a tmpfs for this test";
  if (!disk) return;

  TempDir files;
  const fs::path data = *disk / "data";
  write_file(data / "settings.json",
             fmt::format(R"({{"download_dir": {}, "organize_by_category": false}})",
                         nlohmann::json(files.path().string()).dump()));
  test::TestHttpServer server;
  const auto content = test::make_content(300'000, 21);
  server.route("/full.bin", test::serve_file({.content = content}));
  EventLog events;
  auto started = Manager::start(data, events.callback());
  ASSERT_TRUE(started.ok());
  auto manager = started.value();
  const ShutDownAtEnd stop{manager};

  auto added = manager->add({.url = server.url("/full.bin")});
  ASSERT_TRUE(added.ok());
  const std::uint64_t id = added.value().record.id;
  // Folded into downloads.json: the journal holds nothing (an append then needs new space).
  ASSERT_TRUE(eventually(
      [&] {
        return read_file(data / "downloads.json").find("full.bin") != std::string::npos &&
               fs::file_size(data / kJournalFileName) == 0;
      },
      30s));
  const fs::path filler = fill(*disk);

  const std::string why = "cannot save the download list: the disk is full";
  const auto refused = manager->add({.url = server.url("/other.bin")});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), why);
  EXPECT_EQ(manager->list().size(), 1u);

  const auto start = manager->start_download(id);
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error().to_string(), why);
  ASSERT_TRUE(eventually([&] { return manager->get(id).value().record.error == why; }, 30s));
  EXPECT_TRUE(is_active(manager->get(id).value().record.status));
  EXPECT_EQ(test::entries_of(files.path()), std::vector<std::string>{});

  fs::remove(filler);
  ASSERT_TRUE(events.wait_count("completed", 1, 60s));
  EXPECT_TRUE(read_file(files.path() / "full.bin") == *content);
  EXPECT_EQ(manager->get(id).value().record.error, std::nullopt);
  EXPECT_EQ(test::entries_of(files.path()), std::vector<std::string>{"full.bin"});
}

// An idle program with queues rewrites nothing: scheduler passes that have nothing due and saves
// of a state that did not change leave downloads.json and settings.json as they are; the next
// change is written as before.
TEST(IdleSaving, AnUnchangedStateIsNotWrittenAgain) {
  TempDir dir;
  const auto data = dir.path() / "data";
  Persisted history;
  for (std::uint64_t id = 1; id <= 600; ++id) {
    DownloadRecord r;
    r.id = id;
    r.file_name = fmt::format("finished-{}.zip", id);
    r.url = "https://downloads.example.org/" + r.file_name;
    r.save_dir = (dir.path() / "files").string();
    r.category = "Compressed";
    r.status = DownloadStatus::Completed;
    r.size = r.downloaded = 100'000 + id;
    r.created_at = Timestamp(std::chrono::seconds(1'750'000'000 + id * 60));
    r.finished_at = r.created_at;
    history.downloads.push_back(std::move(r));
  }
  history.next_id = 601;
  write_file(data / "downloads.json", serialize_persisted(history));
  write_file(data / "settings.json", R"({"resume_on_start": false})");
  auto started = Manager::start(data, nullptr);
  ASSERT_TRUE(started.ok());
  auto manager = started.value();
  const ShutDownAtEnd stop{manager};
  // The built-in queues made by the start, and the settings as this program writes them.
  Settings settings = manager->settings();
  ++settings.speed_limit_kib;
  ASSERT_TRUE(manager->update_settings(settings).ok());
  ASSERT_FALSE(manager->save_state().any());

  struct Stamp {
    ino_t inode = 0;
    std::int64_t modified = 0;
    bool operator==(const Stamp&) const = default;
  };
  const auto stamp = [&](std::string_view file) {
    struct stat st {};
    EXPECT_EQ(::stat((data / file).c_str(), &st), 0);
    return Stamp{st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  };
  const Stamp state = stamp("downloads.json");
  const Stamp settings_file = stamp("settings.json");
  ASSERT_EQ(manager->queues().size(), 2u);
  for (int pass = 0; pass < 5; ++pass) {
    manager->run_scheduler_pass();
    ASSERT_FALSE(manager->save_state().any());
  }
  // A settings change that comes back to what the file holds.
  ASSERT_TRUE(manager->update_settings(settings).ok());
  ASSERT_FALSE(manager->save_state().any());
  EXPECT_EQ(stamp("downloads.json"), state);
  EXPECT_EQ(stamp("settings.json"), settings_file);

  ASSERT_TRUE(manager->set_queue({5}, 1).ok());
  ASSERT_FALSE(manager->save_state().any());
  EXPECT_NE(stamp("downloads.json"), state);
  const auto saved = nlohmann::json::parse(read_file(data / "downloads.json"));
  EXPECT_EQ(saved["queues"][0]["items"], nlohmann::json::array({5}));
  EXPECT_EQ(saved["downloads"][4]["queue_id"], 1);
}

// A long history is not rewritten every second for the progress of one download: progress alone
// waits in proportion to the file's size (here some 15 MB, half a minute), while a change the user
// makes, such as a pause, is saved at once, with the progress as it stands.
TEST(LongHistorySaving, ProgressAloneIsSavedSeldomAndAPauseAtOnce) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto files = dir.path() / "files";
  Persisted history;
  for (std::uint64_t id = 1; id <= 20'000; ++id) {
    DownloadRecord r;
    r.id = id;
    r.file_name = fmt::format("finished-{}.iso", id);
    r.url = "https://downloads.example.org/files/" + r.file_name;
    r.final_url = r.url;
    r.save_dir = (files / "Compressed").string();
    r.category = "Compressed";
    r.status = DownloadStatus::Completed;
    r.size = r.downloaded = 1'000'000 + id;
    r.resumable = true;
    r.created_at = Timestamp(std::chrono::seconds(1'750'000'000 + id * 60));
    r.finished_at = r.created_at + std::chrono::seconds(30);
    history.downloads.push_back(std::move(r));
  }
  history.next_id = 20'001;
  write_file(data / "downloads.json", serialize_persisted(history));
  write_file(data / "settings.json", fmt::format(R"({{"download_dir": {}, "resume_on_start": false,
                              "organize_by_category": false, "max_connections": 1}})",
                                                 nlohmann::json(files.string()).dump()));

  test::TestHttpServer server;
  server.route("/slow.bin",
               test::serve_file({.content = test::make_content(8 << 20), .pace = 128 * 1024}));
  EventLog events;
  auto started = Manager::start(data, events.callback());
  ASSERT_TRUE(started.ok());
  auto manager = started.value();
  const ShutDownAtEnd stop{manager};

  const auto saved = [&] {
    return nlohmann::json::parse(read_file(data / "downloads.json"), nullptr, false);
  };
  const auto inode = [&] {
    struct stat st {};
    return ::stat((data / "downloads.json").c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto added = manager->add({.url = server.url("/slow.bin"), .start = true});
  ASSERT_TRUE(added.ok());
  const std::uint64_t id = added.value().record.id;
  // The add is saved within a second or so.
  ASSERT_TRUE(eventually(
      [&] {
        const auto s = saved();
        return !s.is_discarded() && s["downloads"].size() == 20'001;
      },
      30s));
  ASSERT_TRUE(eventually([&] { return manager->get(id).value().record.downloaded > 0; }, 30s));
  const auto before = inode();

  // Eight ticks of progress (four seconds) and no save.
  const std::size_t ticks = events.count("progress");
  ASSERT_TRUE(events.wait_count("progress", ticks + 8, 30s));
  EXPECT_EQ(inode(), before);

  ASSERT_TRUE(manager->pause(id).ok());
  ASSERT_TRUE(eventually(
      [&] {
        const auto s = saved();
        return !s.is_discarded() && s["downloads"].size() == 20'001 &&
               s["downloads"][20'000]["status"] == "paused";
      },
      20s));
  const auto paused = saved()["downloads"][20'000];
  EXPECT_GT(paused["downloaded"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(paused["downloaded"], manager->get(id).value().record.downloaded);
}

}  // namespace
}  // namespace vyk
