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

TEST_F(ManagerTest, AddIntoQueuesAndStreams) {
  write_settings(R"("resume_on_start": false)");
  start();
  auto queued = manager->add({.url = "http://127.0.0.1:9/q.bin", .queue_id = 1});
  ASSERT_TRUE(queued.ok());
  EXPECT_EQ(queued.value().record.status, DownloadStatus::Queued);
  EXPECT_EQ(manager->queues()[0].items, (std::vector<std::uint64_t>{queued.value().record.id}));

  // A queue that does not exist: queued, in no queue's items.
  auto orphan = manager->add({.url = "http://127.0.0.1:9/o.bin", .queue_id = 77});
  ASSERT_TRUE(orphan.ok());
  EXPECT_EQ(orphan.value().record.status, DownloadStatus::Queued);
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
