// The names and folders a download's files get, as a user sees them: numbered names that go on
// from their number, names that differ only in letter case on volumes that fold it, and folders
// below the download folder that another user planted.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/private_volume.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 48 * 1024;

class NamesTest : public ManagerTest {
 protected:
  void SetUp() override {
    for (std::uint32_t i = 0; i < 4; ++i) {
      contents.push_back(test::make_content(kSize, 11 + i));
      server.route(fmt::format("/f{}", i), test::serve_file({.content = contents.back()}));
    }
  }
  std::string url(int i) { return server.url(fmt::format("/f{}", i)); }

  bool ended(std::uint64_t id) {
    const auto s = status(id);
    return s == DownloadStatus::Completed || s == DownloadStatus::Failed;
  }
  // Adds `url` as `name` into `dir`, started at once.
  std::uint64_t add(const std::string& url, const std::string& name, const fs::path& dir) {
    auto added =
        manager->add({.url = url, .file_name = name, .save_dir = dir.string(), .start = true});
    EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().to_string());
    return added.ok() ? added.value().record.id : 0;
  }
  // Waits for the download to end and says how it ended ("" when completed).
  std::string outcome(std::uint64_t id) {
    EXPECT_TRUE(eventually([&] { return ended(id); }, 30s));
    const auto r = get(id).record;
    return r.status == DownloadStatus::Completed ? "" : r.error.value_or("not completed");
  }

  test::TestHttpServer server;
  std::vector<std::shared_ptr<const std::string>> contents;
};

// "Download again" of a completed "storm0 (2)" whose file is still there takes "storm0 (3)", not
// "storm0 (2) (2)"; so does a third add of the same link. Nothing of the first two is replaced.
TEST_F(NamesTest, ADownloadFetchedAgainIsNumberedFromItsStem) {
  write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  start();
  const fs::path dir = downloads();
  const std::uint64_t first = add(url(0), "storm0", dir);
  ASSERT_EQ(outcome(first), "");
  const std::uint64_t second = add(url(1), "storm0", dir);
  ASSERT_EQ(outcome(second), "");
  ASSERT_EQ(get(second).record.file_name, "storm0 (2)");

  ASSERT_TRUE(manager->redownload(second).ok());
  ASSERT_EQ(outcome(second), "");
  EXPECT_EQ(get(second).record.file_name, "storm0 (3)");
  EXPECT_EQ(test::entries_of(dir),
            (std::vector<std::string>{"storm0", "storm0 (2)", "storm0 (3)"}));
  EXPECT_EQ(read_file(dir / "storm0"), *contents[0]);
  EXPECT_EQ(read_file(dir / "storm0 (2)"), *contents[1]);
  EXPECT_EQ(read_file(dir / "storm0 (3)"), *contents[1]);

  // The next add of the name goes on after every number its downloads hold.
  const std::uint64_t third = add(url(2), "storm0 (2)", dir);
  ASSERT_EQ(outcome(third), "");
  EXPECT_EQ(get(third).record.file_name, "storm0 (4)");
}

// Two downloads added together as "Report.PDF" and "report.pdf" into a folder on a volume that
// folds letter case: the volume would see one file, so the second is numbered, and both finish
// with their own bytes. On a volume that tells them apart both keep their names. (fusefat takes no
// ftruncate, so its downloads cannot run; their names are what counts.)
TEST_F(NamesTest, NamesThatDifferOnlyInCaseAreOneNameOnVolumesThatFoldIt) {
  write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  start();
  struct Case {
    test::PrivateVolume::Kind kind;
    const char* label;
    std::vector<std::string> names;
    bool run;
  };
  const Case cases[] = {
      {test::PrivateVolume::Kind::Exfat, "exfat", {"Report.PDF", "report (2).pdf"}, true},
      {test::PrivateVolume::Kind::Vfat, "vfat", {"Report.PDF", "report (2).pdf"}, false},
      {test::PrivateVolume::Kind::Tmpfs, "tmpfs", {"Report.PDF", "report.pdf"}, true},
  };
  std::string not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::PrivateVolume volume(c.kind);
    if (!volume.ready()) {
      not_run += std::string(c.label) + ": " + volume.why_not() + "\n";
      continue;
    }
    // A folder made by the download itself, below the volume's root.
    const fs::path dir = volume.path() / "Docs";
    std::vector<std::uint64_t> ids;
    for (const char* name : {"Report.PDF", "report.pdf"}) {
      auto added = manager->add(
          {.url = url(static_cast<int>(ids.size())), .file_name = name, .save_dir = dir.string()});
      ASSERT_TRUE(added.ok()) << added.error().to_string();
      ids.push_back(added.value().record.id);
    }
    EXPECT_EQ(get(ids[0]).record.file_name, c.names[0]);
    EXPECT_EQ(get(ids[1]).record.file_name, c.names[1]);
    if (c.run) {
      for (const std::uint64_t id : ids) ASSERT_TRUE(manager->start_download(id).ok());
      EXPECT_EQ(outcome(ids[0]), "");
      EXPECT_EQ(outcome(ids[1]), "");
      std::vector<std::string> left = c.names;
      std::sort(left.begin(), left.end());
      EXPECT_EQ(test::entries_of(dir), left);
      EXPECT_EQ(read_file(dir / c.names[0]), *contents[0]);
      EXPECT_EQ(read_file(dir / c.names[1]), *contents[1]);
    }
    manager->remove(ids, false);
  }
  if (!not_run.empty()) GTEST_SKIP() << not_run;
}

}  // namespace
}  // namespace vyk
