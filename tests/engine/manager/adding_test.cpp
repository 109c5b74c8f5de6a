// Adding downloads: names, categories, folders, queues and streams.

#include <fmt/format.h>

#include "engine/manager/category_choice.h"
#include "tests/engine/manager/manager_fixture.h"

namespace vyk {
namespace {

TEST(CategoryChoice, SitesBeforeExtensions) {
  std::vector<Category> cats = builtin_categories();
  Category site;
  site.name = "Mirror";
  site.sites = {"  *.*.Example.COM ", "", "*.", "files.test"};
  cats.push_back(site);

  struct Case {
    const char* file;
    const char* url;
    const char* category;
  };
  const Case cases[] = {
      {"x.zip", "https://dl.example.com/x.zip",
       "Mirror"},                                        // a later site beats an earlier extension
      {"x.zip", "https://example.com/x.zip", "Mirror"},  // the host itself
      {"x.zip", "https://badexample.com/x.zip", "Compressed"},  // not a sub-domain
      {"x.zip", "https://files.test/x.zip", "Mirror"},
      {"x.zip", "https://a.files.test./x.zip", "Compressed"},
      {"archive.tar.gz", "http://h/a", "Compressed"},
      {"movie.MKV", "http://h/a", "Videos"},
      {".zip", "http://h/a", "Compressed"},  // a leading dot still marks an extension
      {"README", "http://h/a", "General"},
      {"name.", "http://h/a", "General"},
      {"x.zip", "not a url", "Compressed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(category_for(cats, c.file, c.url), c.category) << c.file << " " << c.url;
  }
  // Leading dots of an extension entry are ignored, letter case too.
  Category dotted;
  dotted.name = "Books";
  dotted.extensions = {"..EPUB"};
  EXPECT_EQ(category_for({dotted}, "b.epub", "http://h/b.epub"), "Books");
}

TEST_F(ManagerTest, AddChoosesNameCategoryAndFolder) {
  write_settings(R"("resume_on_start": false)");
  start();
  struct Case {
    AddOptions options;
    std::string name;
    std::string category;
    std::filesystem::path dir;
  };
  const auto d = downloads();
  std::vector<Case> cases;
  cases.push_back({{.url = "http://127.0.0.1:9/a/song.mp3"}, "song.mp3", "Musics", d / "Musics"});
  cases.push_back({{.url = "http://127.0.0.1:9/", .file_name = "  "}, "download", "General", d});
  cases.push_back(
      {{.url = "http://127.0.0.1:9/x.zip", .category = "Videos"}, "x.zip", "Videos", d / "Videos"});
  cases.push_back({{.url = "http://127.0.0.1:9/x.zip", .category = ""},
                   "x.zip",
                   "Compressed",
                   d / "Compressed"});
  cases.push_back({{.url = "http://127.0.0.1:9/x.zip", .save_dir = (d / "own").string()},
                   "x.zip",
                   "Compressed",
                   d / "own"});
  cases.push_back({{.url = "http://127.0.0.1:9/y", .file_name = "a/b\\c.pdf"},
                   "c.pdf",
                   "Documents",
                   d / "Documents"});
  // A name shows in the order of its bytes: no character that steers text direction stays.
  cases.push_back({{.url = "http://127.0.0.1:9/y", .file_name = "\u202Egnp.exe"},
                   "gnp.exe",
                   "Programs",
                   d / "Programs"});
  cases.push_back(
      {{.url = "http://127.0.0.1:9/p/%E2%80%AEfdp.txt"}, "fdp.txt", "Documents", d / "Documents"});
  for (auto& c : cases) {
    auto added = manager->add(c.options);
    ASSERT_TRUE(added.ok()) << c.options.url;
    const auto& r = added.value().record;
    EXPECT_EQ(r.file_name, c.name) << c.options.url;
    EXPECT_EQ(r.category, c.category) << c.options.url;
    EXPECT_EQ(std::filesystem::path(r.save_dir), c.dir) << c.options.url;
    EXPECT_EQ(r.status, DownloadStatus::Paused);
    EXPECT_EQ(r.url, c.options.url);
  }
}

TEST_F(ManagerTest, CategoryFolders) {
  write_settings(fmt::format(
      R"("resume_on_start": false, "organize_by_category": false, "categories": [)"
      R"({{"name": "Abs", "icon": "folder", "extensions": ["abs"], "sub_dir": "{}"}},)"
      R"({{"name": "Rel", "icon": "folder", "extensions": ["rel"], "sub_dir": "Rel"}}])",
      (downloads() / "absolute").string()));
  start();
  auto abs = manager->add({.url = "http://127.0.0.1:9/f.abs"});
  auto rel = manager->add({.url = "http://127.0.0.1:9/f.rel"});
  ASSERT_TRUE(abs.ok() && rel.ok());
  // An absolute sub-folder (only a settings file written by hand holds one) is not used, even one
  // that names a place inside the download folder: the download folder is.
  EXPECT_EQ(std::filesystem::path(abs.value().record.save_dir), downloads());
  // Organising off: a relative sub-folder is not used.
  EXPECT_EQ(std::filesystem::path(rel.value().record.save_dir), downloads());
}

TEST_F(ManagerTest, NamesAreUniqueAgainstDownloadsAndFiles) {
  write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  start();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto added = manager->add({.url = "http://127.0.0.1:9/name.ext"});
    ASSERT_TRUE(added.ok());
    names.push_back(added.value().record.file_name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"name.ext", "name (2).ext", "name (3).ext"}));

  // An abandoned temporary file takes its name too.
  write_file(downloads() / "left.iso.vykpart", "x");
  auto left = manager->add({.url = "http://127.0.0.1:9/left.iso"});
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left.value().record.file_name, "left (2).iso");
}

TEST_F(ManagerTest, ANameAndTheTemporaryNamesBesideItGoToOneDownloadOnly) {
  write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  start();
  // The second link's name, or one of its temporary paths, is the first one's target or one of
  // its temporary paths: the second is numbered, so no download writes over another's file.
  struct Case {
    const char* first;
    const char* second;
    const char* second_name;
  };
  const Case cases[] = {
      {"x.vykpart", "x", "x (2)"},
      {"y", "y.vykpart", "y (2).vykpart"},
      {"v.ts.vykparts", "v.ts", "v (2).ts"},
      {"w.ts", "w.ts.vykparts", "w.ts (2).vykparts"},
      {"z.bin", "z.bin.vykpart.vykpart", "z.bin.vykpart.vykpart"},  // nobody's
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(manager->add({.url = std::string("http://127.0.0.1:9/col/") + c.first}).ok());
    auto second = manager->add({.url = std::string("http://127.0.0.1:9/col/") + c.second});
    ASSERT_TRUE(second.ok()) << c.second;
    EXPECT_EQ(second.value().record.file_name, c.second_name) << c.first << " then " << c.second;
  }
  // On disk likewise: a pieces folder takes its name, as a temporary file does.
  std::filesystem::create_directories(downloads() / "s.ts.vykparts");
  auto s = manager->add({.url = "http://127.0.0.1:9/col/s.ts"});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().record.file_name, "s (2).ts");
}

TEST_F(ManagerTest, FreedNamesComeBackAndNamesChangedByJobsAreKnown) {
  write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  // A job that settles on another name, as the final rename does when its name is taken; and one
  // that runs until it is stopped.
  ManagerOptions options;
  options.job = [](JobContext& c) -> Result<JobOutcome> {
    bool renames = false;
    {
      std::lock_guard lock(c.record->mutex);
      renames = c.record->record.file_name == "renames.bin";
      if (renames) c.record->record.file_name = "renamed.bin";
    }
    if (!renames) c.transfer.cancel.sleep_for(60s);
    return JobOutcome::Done;
  };
  start(std::move(options));
  auto name_of_next = [&](const char* path) {
    auto added = manager->add({.url = std::string("http://127.0.0.1:9/") + path});
    EXPECT_TRUE(added.ok()) << path;
    return added.ok() ? added.value().record.file_name : std::string();
  };

  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(manager->add({.url = "http://127.0.0.1:9/f.bin"}).value().record.id);
  }
  manager->remove({ids[1]}, false);
  EXPECT_EQ(name_of_next("f.bin"), "f (2).bin");
  EXPECT_EQ(name_of_next("f.bin"), "f (4).bin");
  ASSERT_TRUE(manager->move_rename(ids[0], "", "elsewhere.bin").ok());
  EXPECT_EQ(name_of_next("f.bin"), "f.bin");

  // The job's new name is taken, its old one free, though nothing of either lies on disk.
  const auto renames = manager->add({.url = "http://127.0.0.1:9/renames.bin", .start = true});
  ASSERT_TRUE(renames.ok());
  ASSERT_TRUE(events.wait_count("completed", 1));
  EXPECT_EQ(manager->get(renames.value().record.id).value().record.file_name, "renamed.bin");
  EXPECT_EQ(name_of_next("renamed.bin"), "renamed (2).bin");
  EXPECT_EQ(name_of_next("renames.bin"), "renames.bin");

  // A download removed while it runs lets its name go when its task ends.
  const auto held = manager->add({.url = "http://127.0.0.1:9/held.bin", .start = true});
  ASSERT_TRUE(held.ok());
  manager->remove({held.value().record.id}, false);
  ASSERT_TRUE(eventually([&] { return !manager->get(held.value().record.id).ok(); }));
  EXPECT_EQ(name_of_next("held.bin"), "held.bin");
}

TEST_F(ManagerTest, AddsAreRefusedOnceTheShutdownBegan) {
  write_settings(R"("resume_on_start": false)");
  start();
  ASSERT_TRUE(manager->add({.url = "http://127.0.0.1:9/kept.bin"}).ok());
  manager->shutdown();
  auto late = manager->add({.url = "http://127.0.0.1:9/late.bin"});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().to_string(), "Vyk is closing; the download was not added");
  restart();
  const auto listed = manager->list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].record.file_name, "kept.bin");
}

TEST_F(ManagerTest, AddIntoQueuesAndStreams) {
  write_settings(R"("resume_on_start": false)");
  start();
  auto queued = manager->add({.url = "http://127.0.0.1:9/q.bin", .queue_id = 1});
  ASSERT_TRUE(queued.ok());
  EXPECT_EQ(queued.value().record.status, DownloadStatus::Queued);
  EXPECT_EQ(manager->queues()[0].items, (std::vector<std::uint64_t>{queued.value().record.id}));

  // A queue that does not exist: in no queue's items, and paused, since no queue would ever
  // start it.
  auto orphan = manager->add({.url = "http://127.0.0.1:9/o.bin", .queue_id = 77});
  ASSERT_TRUE(orphan.ok());
  EXPECT_EQ(orphan.value().record.status, DownloadStatus::Paused);
  EXPECT_EQ(orphan.value().record.queue_id, 77u);
  for (const auto& q : manager->queues()) {
    EXPECT_EQ(std::count(q.items.begin(), q.items.end(), orphan.value().record.id), 0);
  }

  auto stream = manager->add({.url = "http://127.0.0.1:9/live/INDEX.M3U8?x=1"});
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(stream.value().record.stream);
  EXPECT_FALSE(stream.value().record.stream->media_url);
  auto variant =
      manager->add({.url = "http://127.0.0.1:9/v.bin", .variant = "http://127.0.0.1:9/720.m3u8"});
  ASSERT_TRUE(variant.ok());
  ASSERT_TRUE(variant.value().record.stream);
  EXPECT_EQ(variant.value().record.stream->media_url, "http://127.0.0.1:9/720.m3u8");
  auto plain = manager->add({.url = "http://127.0.0.1:9/v.bin", .max_connections = 200});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain.value().record.stream);
  EXPECT_EQ(plain.value().record.max_connections, 200u);
}

TEST_F(ManagerTest, AddRefusesBadAddresses) {
  write_settings(R"("resume_on_start": false)");
  start();
  for (const char* url : {"ftp://h/x", "not an address", ""}) {
    auto added = manager->add({.url = url});
    ASSERT_FALSE(added.ok()) << url;
    EXPECT_EQ(added.error().kind(), EngineError::Kind::BadUrl);
    EXPECT_TRUE(added.error().to_string().starts_with("invalid URL: "))
        << added.error().to_string();
  }
  EXPECT_TRUE(manager->list().empty());
  EXPECT_TRUE(events.types().empty());
}

}  // namespace
}  // namespace vyk
