// The names and folders a download's files get, as a user sees them: numbered names that go on
// from their number, names that differ only in letter case on volumes that fold it, and folders
// below the download folder that another user planted.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "engine/transfer/job_texts.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/child_process.h"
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

// The user every planted file is given to.
constexpr uid_t kOtherUser = 65534;

bool give_away(const fs::path& p) {
  return ::lchown(p.c_str(), kOtherUser, kOtherUser) == 0;
}

// A download folder that other users can write (mode 1777): another user makes "Compressed" a
// link to a folder elsewhere, or a folder of theirs. A category's download is refused with a text
// that names the folder, and nothing is written through the link or into their folder. The user's
// own link (one to another disk, say) and folders of the user's own are used; a missing one is
// made.
TEST_F(NamesTest, CategoryFoldersAnotherUserPlantedAreRefused) {
  write_settings(R"("resume_on_start": false, "organize_by_category": true)");
  const auto payload = test::make_content(kSize, 5);
  server.route("/payload.zip", test::serve_file({.content = payload}));
  const fs::path shared = downloads();
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path category = shared / "Compressed";
  test::TempDir elsewhere;
  // Somewhere the other user may write, as they would point their link at.
  fs::permissions(elsewhere.path(), fs::perms::all | fs::perms::sticky_bit);
  if (!give_away(elsewhere.path())) GTEST_SKIP() << "files cannot be given to another user here";
  test::TempDir other_disk;
  start();

  const auto refused = [&](const char* text) {
    return "disk: " + fmt::format(fmt::runtime(text), category.string());
  };
  struct Case {
    const char* label;
    std::function<void()> plant;
    std::string error;  // "" when the download completes
    fs::path lands;     // where the finished file is then
  };
  const Case cases[] = {
      {"another user's link",
       [&] {
         fs::create_directory_symlink(elsewhere.path(), category);
         give_away(category);
       },
       refused(job_texts::kFolderIsLink),
       {}},
      {"another user's folder",
       [&] {
         fs::create_directory(category);
         give_away(category);
       },
       refused(job_texts::kFolderOfAnotherUser),
       {}},
      {"the user's link to another user's folder",
       [&] { fs::create_directory_symlink(elsewhere.path(), category); },
       refused(job_texts::kFolderOfAnotherUser),
       {}},
      {"a file", [&] { write_file(category, "x"); }, refused(job_texts::kNotAFolder), {}},
      {"the user's own link to another disk",
       [&] { fs::create_directory_symlink(other_disk.path(), category); }, "", other_disk.path()},
      {"the user's own folder", [&] { fs::create_directory(category); }, "", category},
      {"none yet", [] {}, "", category},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(category);
    c.plant();
    auto added = manager->add({.url = server.url("/payload.zip"), .start = true});
    ASSERT_TRUE(added.ok());
    const std::uint64_t id = added.value().record.id;
    EXPECT_EQ(added.value().record.save_dir, category.string());
    EXPECT_EQ(outcome(id), c.error);
    EXPECT_TRUE(test::entries_of(elsewhere.path()).empty());
    if (!c.lands.empty()) {
      EXPECT_EQ(read_file(c.lands / "payload.zip"), *payload);
    }
    if (c.lands == category) {
      struct stat st {};
      ASSERT_EQ(::lstat(category.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
    }
    manager->remove({id}, true);
  }

  // A move into a folder below the download folder passes the same rule.
  fs::remove_all(category);
  fs::create_directory_symlink(elsewhere.path(), shared / "Planted");
  give_away(shared / "Planted");
  auto added = manager->add({.url = server.url("/payload.zip"), .save_dir = shared.string()});
  ASSERT_TRUE(added.ok());
  const auto moved = manager->move_rename(added.value().record.id,
                                          (shared / "Planted" / "deeper").string(), "p.zip");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().to_string(),
            "disk: " +
                fmt::format(fmt::runtime(job_texts::kFolderIsLink), (shared / "Planted").string()));
  EXPECT_TRUE(test::entries_of(elsewhere.path()).empty());
}

bool chattr(const char* flag, const fs::path& p) {
  return test::run_child("/usr/bin/chattr", {flag, p.string()}, "").status == 0;
}

// A download whose disk fails under it says which file and folder: a folder made read-only
// (immutable here, which binds root too) before the finished file takes its name, and a part file
// that can no longer be written.
TEST_F(NamesTest, ADiskErrorOfADownloadNamesItsFileAndFolder) {
  write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  const auto big = test::make_content(512 * 1024, 3);
  server.route("/slow.bin", test::serve_file({.content = big, .pace = 256 * 1024}));
  start();
  const fs::path dir = downloads() / "out";
  const fs::path part = dir / "slow.bin.vykpart";
  struct Case {
    const char* label;
    fs::path frozen;
    std::string error;
  };
  const Case cases[] = {
      {"a read-only folder", dir,
       fmt::format("disk: cannot move {} to {}: Operation not permitted", part.string(),
                   (dir / "slow.bin").string())},
      {"a part file that cannot be written", part,
       fmt::format("disk: {}: Operation not permitted", part.string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::uint64_t id = add(server.url("/slow.bin"), "slow.bin", dir);
    ASSERT_TRUE(eventually([&] { return get(id).record.downloaded > 0 || ended(id); }, 30s));
    if (!chattr("+i", c.frozen)) {
      manager->remove({id}, true);
      GTEST_SKIP() << "no immutable files here";
    }
    const std::string error = outcome(id);
    ASSERT_TRUE(chattr("-i", c.frozen));
    EXPECT_EQ(error, c.error);
    manager->remove({id}, true);
  }
}

}  // namespace
}  // namespace vyk
