// Operations on downloads that are not running, their errors, and queue editing.

#include <nlohmann/json.hpp>

#include "tests/engine/manager/manager_fixture.h"

namespace vyk {
namespace {

class OperationsTest : public ManagerTest {
 protected:
  void SetUp() override {
    write_settings(R"("resume_on_start": false, "organize_by_category": false)");
    start();
  }
  std::uint64_t add(std::string name, std::optional<std::uint64_t> queue = std::nullopt) {
    auto a = manager->add({.url = "http://127.0.0.1:9/" + name, .queue_id = queue});
    EXPECT_TRUE(a.ok());
    return a.ok() ? a.value().record.id : 0;
  }
  // Gives download `id` the range table of a run that was paused, as its record would hold it:
  // the part file at its name is then its own.
  void give_table(std::uint64_t id) {
    stop();
    auto state = nlohmann::json::parse(read_file(data() / "downloads.json"));
    for (auto& d : state["downloads"]) {
      if (d["id"] == id) d["segments"] = {{{"start", 0}, {"end", 7}, {"pos", 0}, {"durable", 0}}};
    }
    write_downloads(state.dump());
    start();
  }
};

TEST_F(OperationsTest, UnknownIds) {
  const std::uint64_t missing = 999;
  const std::string not_found = "download not found";
  EXPECT_EQ(manager->get(missing).error().to_string(), not_found);
  EXPECT_EQ(manager->pause(missing).error().to_string(), not_found);
  EXPECT_EQ(manager->start_download(missing).error().to_string(), not_found);
  EXPECT_EQ(manager->redownload(missing).error().to_string(), not_found);
  EXPECT_EQ(manager->refresh_address(missing, "http://h/x").error().to_string(), not_found);
  EXPECT_EQ(manager->move_rename(missing, "", "x").error().to_string(), not_found);
  EXPECT_EQ(manager->start_queue(missing).error().to_string(), not_found);
  EXPECT_EQ(manager->stop_queue(missing).error().to_string(), not_found);
  EXPECT_EQ(manager->delete_queue(missing).error().to_string(), not_found);
  EXPECT_EQ(manager->move_in_queue(missing, 1, 1).error().to_string(), not_found);
  EXPECT_EQ(manager->move_in_queue(1, missing, 1).error().to_string(), not_found);
  EXPECT_EQ(manager->set_queue({1}, missing).error().to_string(), "queue not found");
  EXPECT_EQ(manager->delete_queue(1).error().to_string(), "built-in queues cannot be deleted");
  EXPECT_EQ(manager->delete_queue(2).error().to_string(), "built-in queues cannot be deleted");
  // Failures report nothing.
  EXPECT_TRUE(events.types().empty());
  // Removing unknown ids (or none) still reports both changes.
  manager->remove({missing}, true);
  manager->remove({}, false);
  EXPECT_EQ(events.types(), (std::vector<std::string>{"list_changed", "queues_changed",
                                                      "list_changed", "queues_changed"}));
}

TEST_F(OperationsTest, PauseOnlyTurnsQueuedIntoPaused) {
  const auto queued = add("q.bin", 1);
  const auto paused = add("p.bin");
  ASSERT_TRUE(manager->pause(queued).ok());
  ASSERT_TRUE(manager->pause(paused).ok());
  EXPECT_EQ(status(queued), DownloadStatus::Paused);
  EXPECT_EQ(status(paused), DownloadStatus::Paused);
  const auto s = get(paused);
  EXPECT_EQ(s.speed, 0.0);
  EXPECT_FALSE(s.eta);
  EXPECT_EQ(events.count("list_changed"), 2u + 2u);  // two adds, two pauses
}

TEST_F(OperationsTest, RefreshAddress) {
  const auto id = add("a.bin");
  EXPECT_EQ(manager->refresh_address(id, "ftp://h/x").error().kind(), EngineError::Kind::BadUrl);
  EXPECT_EQ(get(id).record.url, "http://127.0.0.1:9/a.bin");
  ASSERT_TRUE(manager->refresh_address(id, "  http://127.0.0.1:9/b.bin \t").ok());
  EXPECT_EQ(get(id).record.url, "http://127.0.0.1:9/b.bin");
}

TEST_F(OperationsTest, MoveRename) {
  const auto id = add("a.bin");
  EXPECT_EQ(manager->move_rename(id, "", "...").error().to_string(), "invalid file name");
  EXPECT_EQ(manager->move_rename(id, "", "").error().to_string(), "invalid file name");

  // Never started: only the record changes; a name with separators keeps its last part.
  ASSERT_TRUE(manager->move_rename(id, "", "x/y\\b.bin").ok());
  EXPECT_EQ(get(id).record.file_name, "b.bin");
  EXPECT_EQ(std::filesystem::path(get(id).record.save_dir), downloads());

  // A temporary file moves with the download into a new folder.
  give_table(id);
  write_file(downloads() / "b.bin.vykpart", "partial");
  const auto sub = downloads() / "sub" / "deeper";
  ASSERT_TRUE(manager->move_rename(id, sub.string(), "c.bin").ok());
  EXPECT_EQ(read_file(sub / "c.bin.vykpart"), "partial");
  EXPECT_FALSE(std::filesystem::exists(downloads() / "b.bin.vykpart"));

  // Taken names are refused, and nothing moves: a file on disk, another download's name.
  write_file(sub / "taken.bin", "someone else's");
  auto taken = manager->move_rename(id, "", "taken.bin");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(read_file(sub / "taken.bin"), "someone else's");
  EXPECT_EQ(read_file(sub / "c.bin.vykpart"), "partial");
  const auto other = add("other.bin");
  ASSERT_FALSE(manager->move_rename(id, downloads().string(), "other.bin").ok());
  EXPECT_EQ(get(id).record.file_name, "c.bin");
  (void)other;
  // Nor a name whose temporary file would be another download's file.
  add("z.vykpart");
  auto beside = manager->move_rename(id, downloads().string(), "z");
  ASSERT_FALSE(beside.ok());
  EXPECT_EQ(beside.error().to_string(), "a file with that name already exists");
  EXPECT_EQ(read_file(sub / "c.bin.vykpart"), "partial");

  // The same name in the same folder is no move at all.
  ASSERT_TRUE(manager->move_rename(id, "", "c.bin").ok());
  EXPECT_EQ(read_file(sub / "c.bin.vykpart"), "partial");
}

TEST_F(OperationsTest, MoveRenameUndoesTheFirstMoveWhenTheSecondFails) {
  const auto id = add("s.ts");
  give_table(id);
  write_file(downloads() / "s.ts.vykpart", "joined");
  write_file(downloads() / "s.ts.vykparts" / "00001.ts", "piece");
  // A folder inside the pieces folder: the temporary file can move there, but the pieces folder
  // cannot be renamed into itself, so the second step fails after the first succeeded.
  const auto inside = downloads() / "s.ts.vykparts" / "inner";
  auto r = manager->move_rename(id, inside.string(), "n.ts");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(read_file(downloads() / "s.ts.vykpart"), "joined");
  EXPECT_FALSE(std::filesystem::exists(inside / "n.ts.vykpart"));
  EXPECT_EQ(read_file(downloads() / "s.ts.vykparts" / "00001.ts"), "piece");
  EXPECT_EQ(get(id).record.file_name, "s.ts");
  EXPECT_EQ(std::filesystem::path(get(id).record.save_dir), downloads());
}

TEST_F(OperationsTest, RemoveTakesIdsOutOfQueuesAndDeletesFiles) {
  const auto a = add("a.bin", 1);
  const auto b = add("b.bin", 1);
  give_table(a);
  ASSERT_TRUE(manager
                  ->save_queue([&] {
                    auto q = manager->queues()[0];
                    q.items = {a, b, a};
                    return q;
                  }())
                  .ok());
  write_file(downloads() / "a.bin.vykpart", "x");
  write_file(downloads() / "a.bin.vykparts" / "1", "x");
  manager->remove({a}, false);
  EXPECT_EQ(manager->queues()[0].items, (std::vector<std::uint64_t>{b}));
  EXPECT_FALSE(std::filesystem::exists(downloads() / "a.bin.vykpart"));
  EXPECT_FALSE(std::filesystem::exists(downloads() / "a.bin.vykparts"));
  EXPECT_FALSE(manager->get(a).ok());
}

TEST_F(OperationsTest, QueueEditing) {
  // New queues take the largest id plus one; built-in and running are never taken from the page.
  Queue q;
  q.name = "Night";
  q.max_concurrent = 0;
  q.builtin = true;
  q.running = true;
  auto created = manager->save_queue(q);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created.value().id, 3u);
  EXPECT_FALSE(created.value().builtin);
  EXPECT_FALSE(created.value().running);
  EXPECT_EQ(created.value().max_concurrent, 0u);
  q.id = 42;  // unknown: a new queue with a fresh id
  EXPECT_EQ(manager->save_queue(q).value().id, 4u);

  // An existing queue keeps id, running, builtin and last_trigger; 0 becomes 1.
  auto main = manager->queues()[0];
  main.name = "Renamed";
  main.max_concurrent = 0;
  main.builtin = false;
  main.last_trigger = "2025-01-01 00:00 start";
  main.schedule.retries = 3;
  auto updated = manager->save_queue(main);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(updated.value().name, "Renamed");
  EXPECT_EQ(updated.value().max_concurrent, 1u);
  EXPECT_TRUE(updated.value().builtin);
  EXPECT_FALSE(updated.value().last_trigger);
  EXPECT_EQ(updated.value().schedule.retries, 3u);

  // set_queue: into a queue, failed and paused become queued; out of every queue, queued becomes
  // paused. Ids without a download are still appended.
  const auto a = add("a.bin");
  const auto b = add("b.bin", 1);
  ASSERT_TRUE(manager->set_queue({a, 555}, 3).ok());
  EXPECT_EQ(status(a), DownloadStatus::Queued);
  EXPECT_EQ(get(a).record.queue_id, 3u);
  EXPECT_EQ(manager->queues()[2].items, (std::vector<std::uint64_t>{a, 555}));
  ASSERT_TRUE(manager->set_queue({b}, std::nullopt).ok());
  EXPECT_EQ(status(b), DownloadStatus::Paused);
  EXPECT_FALSE(get(b).record.queue_id);
  EXPECT_TRUE(manager->queues()[0].items.empty());

  // move_in_queue clamps.
  ASSERT_TRUE(manager->set_queue({b, 7, 8}, 3).ok());  // items: a, 555, b, 7, 8
  ASSERT_TRUE(manager->move_in_queue(3, b, -5).ok());
  EXPECT_EQ(manager->queues()[2].items, (std::vector<std::uint64_t>{b, a, 555, 7, 8}));
  ASSERT_TRUE(manager->move_in_queue(3, 7, 100).ok());
  EXPECT_EQ(manager->queues()[2].items, (std::vector<std::uint64_t>{b, a, 555, 8, 7}));
  ASSERT_TRUE(manager->move_in_queue(3, b, -1).ok());
  EXPECT_EQ(manager->queues()[2].items, (std::vector<std::uint64_t>{b, a, 555, 8, 7}));

  // Deleting a queue leaves its downloads, without a queue; a queued one is paused, as nothing
  // would start it any more.
  ASSERT_TRUE(manager->delete_queue(3).ok());
  EXPECT_EQ(status(a), DownloadStatus::Paused);
  EXPECT_FALSE(get(a).record.queue_id);
  EXPECT_EQ(manager->queues().size(), 3u);
}

TEST_F(OperationsTest, StartingAQueueWithNothingQueuedFinishesIt) {
  const auto a = add("a.bin", 1);
  ASSERT_TRUE(manager->set_queue({a}, std::nullopt).ok());  // the queue is empty now
  events.clear();
  ASSERT_TRUE(manager->start_queue(1).ok());
  EXPECT_EQ(events.types(),
            (std::vector<std::string>{"queues_changed", "queue_finished", "queues_changed"}));
  EXPECT_EQ(events.payloads()[1],
            R"({"type":"queue_finished","data":{"queue_id":1,"action":"none"}})");
  EXPECT_FALSE(manager->queues()[0].running);
}

}  // namespace
}  // namespace vyk
