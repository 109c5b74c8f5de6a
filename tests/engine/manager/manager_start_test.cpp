// Manager::start: the repair of what a cut-off run left behind, and its failures.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "engine/records/state_files.h"
#include "tests/engine/manager/manager_fixture.h"

namespace vyk {
namespace {

// A downloads.json record with the required keys (and a queue id when given).
std::string record(std::uint64_t id, std::string_view status,
                   std::optional<std::uint64_t> queue_id = std::nullopt,
                   std::string_view name = "f.bin") {
  return fmt::format(
      R"({{"id": {}, "url": "http://127.0.0.1:9/{}", "file_name": "{}", "save_dir": "/tmp",)"
      R"( "category": "General", "status": "{}", "downloaded": 5, "resumable": true,)"
      R"( "created_at": "2025-03-01T12:00:00Z", "queue_id": {}}})",
      id, name, name, status, queue_id ? std::to_string(*queue_id) : "null");
}

std::string queue(std::uint64_t id, std::string_view items, bool running = true) {
  return fmt::format(R"({{"id": {}, "name": "q{}", "max_concurrent": 1, "items": [{}],)"
                     R"( "running": {}}})",
                     id, id, items, running ? "true" : "false");
}

std::string persisted(std::uint64_t next_id, const std::vector<std::string>& downloads,
                      const std::vector<std::string>& queues) {
  return fmt::format(R"({{"next_id": {}, "downloads": [{}], "queues": [{}]}})", next_id,
                     fmt::join(downloads, ","), fmt::join(queues, ","));
}

TEST_F(ManagerTest, CutOffDownloadsComeBackPaused) {
  write_settings(R"("resume_on_start": false)");
  write_downloads(persisted(10,
                            {record(1, "downloading"), record(2, "connecting"),
                             record(3, "retrying"), record(4, "queued"), record(5, "queued", 7),
                             record(6, "completed"), record(7, "failed"), record(8, "paused")},
                            {queue(7, "5")}));
  start();
  const std::vector<DownloadStatus> expected = {DownloadStatus::Paused, DownloadStatus::Paused,
                                                DownloadStatus::Paused, DownloadStatus::Paused,
                                                DownloadStatus::Queued, DownloadStatus::Completed,
                                                DownloadStatus::Failed, DownloadStatus::Paused};
  const auto list = manager->list();
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].record.id, i + 1);
    EXPECT_EQ(list[i].record.status, expected[i]) << "id " << i + 1;
    EXPECT_EQ(list[i].record.downloaded, 5u);
  }
  // The start reports nothing of its own and writes no file.
  EXPECT_TRUE(events.types().empty());
}

// Killed between the temporary file's rename and the next save, a download's record still says
// it runs. Its files tell whether it finished; anything but a finish is left to the job's checks.
TEST_F(ManagerTest, ADownloadCutOffRightAfterItsRenameIsCompletedNotFetchedAgain) {
  struct Case {
    const char* name;
    const char* status;
    const char* size;
    bool part_left;
    std::optional<std::size_t> final_size;
    bool stream;
    DownloadStatus expected;
  };
  const Case cases[] = {
      {"done.bin", "downloading", "1000", false, 1000, false, DownloadStatus::Completed},
      {"retrying.bin", "retrying", "1000", false, 1000, false, DownloadStatus::Completed},
      {"shorter.bin", "downloading", "1000", false, 999, false, DownloadStatus::Paused},
      {"part-left.bin", "downloading", "1000", true, 1000, false, DownloadStatus::Paused},
      {"no-file.bin", "downloading", "1000", false, std::nullopt, false, DownloadStatus::Paused},
      {"no-size.bin", "downloading", "null", false, 1000, false, DownloadStatus::Paused},
      {"idle.bin", "paused", "1000", false, 1000, false, DownloadStatus::Paused},
      {"video.ts", "downloading", "1000", false, 1000, true, DownloadStatus::Paused},
  };
  std::vector<std::string> records;
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    records.push_back(fmt::format(
        R"({{"id": {}, "url": "http://127.0.0.1:9/{}", "file_name": "{}", "save_dir": {},)"
        R"( "category": "General", "status": "{}", "size": {}, "downloaded": 600,)"
        R"( "resumable": true, "created_at": "2025-03-01T12:00:00Z", "stream": {},)"
        R"( "segments": [{{"start": 0, "end": 1000, "pos": 600, "durable": 600}}]}})",
        ++id, c.name, c.name, nlohmann::json(downloads().string()).dump(), c.status, c.size,
        c.stream ? R"({"media_url": "http://127.0.0.1:9/v.m3u8"})" : "null"));
    if (c.part_left) write_file(downloads() / (std::string(c.name) + ".vykpart"), "x");
    if (c.final_size) write_file(downloads() / c.name, std::string(*c.final_size, 'x'));
  }
  write_settings(R"("resume_on_start": false)");
  write_downloads(persisted(id + 1, records, {}));
  start();

  const auto list = manager->list();
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].record.status, cases[i].expected) << cases[i].name;
  }
  const DownloadRecord& done = list[0].record;
  EXPECT_EQ(done.file_name, "done.bin");
  EXPECT_EQ(done.downloaded, 1000u);
  EXPECT_TRUE(done.segments.empty());
  // Finished when its last byte was written, not when the program came back.
  EXPECT_EQ(done.finished_at,
            std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(
                std::filesystem::last_write_time(downloads() / "done.bin"))));
  // Nothing else in the folder: no numbered second copy, no temporary file.
  EXPECT_FALSE(std::filesystem::exists(downloads() / "done (2).bin"));
  EXPECT_FALSE(std::filesystem::exists(downloads() / "done.bin.vykpart"));
  // The completions reach downloads.json without any other change.
  EXPECT_TRUE(eventually([&] {
    const std::string saved = read_file(data() / "downloads.json");
    std::size_t completed = 0;
    for (auto at = saved.find(R"("status": "completed")"); at != std::string::npos;
         at = saved.find(R"("status": "completed")", at + 1)) {
      ++completed;
    }
    return completed == 2;
  }));
}

TEST_F(ManagerTest, LaterRecordWithTheSameIdWins) {
  write_settings(R"("resume_on_start": false)");
  write_downloads(
      persisted(0, {record(4, "paused", {}, "first"), record(4, "failed", {}, "second")}, {}));
  start();
  const auto list = manager->list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].record.file_name, "second");
  // next_id is above the id: the next add gets 5.
  auto added = manager->add(AddOptions{.url = "http://127.0.0.1:9/x"});
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added.value().record.id, 5u);
}

TEST_F(ManagerTest, NextId) {
  struct Case {
    std::string file;
    std::uint64_t next;
  };
  const std::vector<Case> cases = {
      {"", 1},                                         // no file
      {"{}", 1},                                       // corrupt
      {persisted(0, {}, {}), 1},                       // no downloads
      {persisted(9, {}, {}), 9},                       // a larger stored value stays
      {persisted(2, {record(6, "paused")}, {}), 7},    // raised above the largest id
      {persisted(50, {record(6, "paused")}, {}), 50},  // a larger stored value stays
  };
  for (const auto& c : cases) {
    stop();  // its save would replace the file written next
    std::filesystem::remove(data() / "downloads.json");
    if (!c.file.empty()) write_downloads(c.file);
    write_settings(R"("resume_on_start": false)");
    start();
    auto added = manager->add(AddOptions{.url = "http://127.0.0.1:9/x"});
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added.value().record.id, c.next) << c.file;
    manager->remove({added.value().record.id}, false);
  }
}

TEST_F(ManagerTest, QueueRepair) {
  write_settings(R"("resume_on_start": false)");
  // No queues: the two built-in ones.
  start();
  auto qs = manager->queues();
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_EQ(qs[0].id, 1u);
  EXPECT_EQ(qs[0].name, "Main queue");
  EXPECT_EQ(qs[1].id, 2u);
  EXPECT_EQ(qs[1].name, "Synchronization queue");
  for (const auto& q : qs) {
    EXPECT_TRUE(q.builtin);
    EXPECT_FALSE(q.running);
    EXPECT_EQ(q.max_concurrent, 2u);
    EXPECT_FALSE(q.schedule.enabled);
    EXPECT_EQ(q.schedule.retries, 10u);
  }
  EXPECT_FALSE(qs[0].schedule.sync_every_min);
  EXPECT_EQ(qs[1].schedule.sync_every_min, 120u);

  // A stored list gets no built-ins; every queue stops running; items that name no download go,
  // the others keep their order.
  stop();
  write_downloads(
      persisted(10, {record(3, "paused"), record(5, "paused")}, {queue(9, "5, 4, 3, 5, 8", true)}));
  start();
  qs = manager->queues();
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(qs[0].id, 9u);
  EXPECT_FALSE(qs[0].running);
  EXPECT_EQ(qs[0].items, (std::vector<std::uint64_t>{5, 3, 5}));
}

TEST_F(ManagerTest, PhoneThemeMigratedOnlyInMemory) {
  write_settings(R"("phone_theme_migrated": false, "resume_on_start": false)");
  start();
  EXPECT_TRUE(manager->settings().phone_theme_migrated);
  manager->shutdown();
  EXPECT_NE(read_file(data() / "settings.json").find("\"phone_theme_migrated\": false"),
            std::string::npos);
}

TEST_F(ManagerTest, StartFailures) {
  // A user agent that is not a valid header value.
  write_settings(R"("user_agent": "bad\nagent")");
  auto m = Manager::start(data(), events.callback());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().to_string(),
            "the user agent must not hold line breaks or other control characters");
  EXPECT_FALSE(std::filesystem::exists(data() / "downloads.json"));

  // A data folder that cannot be created.
  write_file(data() / "blocker", "x");
  auto blocked = Manager::start(data() / "blocker" / "inside", events.callback());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind(), EngineError::Kind::Io);
}

}  // namespace
}  // namespace vyk
