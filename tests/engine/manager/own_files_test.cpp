// Which files are a download's own, as the Manager's doors see them: names read from the state
// files, part files a download lost sight of for a while, finished files changed since, and
// completed downloads whose file a power loss left under its temporary name.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "engine/core/json_write.h"
#include "engine/manager/manager_texts.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/job_texts.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 64 * 1024;
// The user every test file is given to when it must be somebody else's.
constexpr uid_t kOtherUser = 65534;

// One record of downloads.json; `extra` goes inside the object.
std::string record_json(std::uint64_t id, const std::string& url, const std::string& name,
                        const std::string& dir, const std::string& status,
                        const std::string& extra = "", std::uint64_t downloaded = 0) {
  return fmt::format(
      R"({{"id": {}, "url": {}, "file_name": {}, "save_dir": {}, "category": "General",)"
      R"( "status": "{}", "downloaded": {}, "resumable": true,)"
      R"( "created_at": "2025-03-01T12:00:00Z"{}}})",
      id, nlohmann::json(url).dump(), nlohmann::json(name).dump(), nlohmann::json(dir).dump(),
      status, downloaded, extra.empty() ? "" : ", " + extra);
}

std::string persisted(const std::vector<std::string>& records) {
  return fmt::format(R"({{"next_id": {}, "queues": [], "downloads": [{}]}})", records.size() + 1,
                     fmt::join(records, ","));
}

// Whether the process may give a file to another user (root may; the test skips otherwise).
bool can_give_away(const fs::path& file) {
  return ::chown(file.c_str(), kOtherUser, kOtherUser) == 0;
}

class OwnFilesTest : public ManagerTest {
 protected:
  void SetUp() override {
    content = test::make_content(kSize, 7);
    server.route("/f.bin", test::serve_file({.content = content}));
    write_settings(R"("resume_on_start": false, "organize_by_category": false)");
  }
  std::string url() { return server.url("/f.bin"); }
  // downloads.json as the next start reads it, with no journal of an earlier run over it.
  void write_state(const std::string& json) {
    fs::remove(data() / "downloads.journal");
    write_downloads(json);
  }
  DownloadStatus run_to_end(std::uint64_t id) {
    EXPECT_TRUE(manager->start_download(id).ok());
    EXPECT_TRUE(eventually([&] {
      const auto s = status(id);
      return s == DownloadStatus::Completed || s == DownloadStatus::Failed;
    }));
    return status(id);
  }

  test::TestHttpServer server;
  std::shared_ptr<const std::string> content;
};

// A name read from downloads.json that is not a plain name (a separator, "." or "..", a control
// character) or a folder that is not absolute would put the download's files outside the folder
// it names. Each is repaired at start, with a log line, before any path is built from it.
TEST_F(OwnFilesTest, NamesAndFoldersFromTheStateFileStayInsideTheirFolder) {
  const fs::path sub = downloads() / "out" / "sub";
  fs::create_directories(sub);
  write_file(sub / "taken.bin", "the user's");
  struct Case {
    std::string name;
    std::string dir;
    const char* status;
    std::string repaired_name;
    std::string repaired_dir;
    DownloadStatus repaired_status;
  };
  const Case cases[] = {
      {"../../ESCAPED.bin", sub.string(), "paused", "ESCAPED.bin", sub.string(),
       DownloadStatus::Paused},
      {"..", sub.string(), "paused", "download", sub.string(), DownloadStatus::Paused},
      {".", sub.string(), "failed", "download (2)", sub.string(), DownloadStatus::Failed},
      {"a/b.bin", sub.string(), "paused", "b.bin", sub.string(), DownloadStatus::Paused},
      {"a\\c.bin", sub.string(), "paused", "c.bin", sub.string(), DownloadStatus::Paused},
      {std::string("nul\0.bin", 8), sub.string(), "paused", "nul_.bin", sub.string(),
       DownloadStatus::Paused},
      // Its name is the user's file's: it takes the next free one.
      {"../taken.bin", sub.string(), "paused", "taken (2).bin", sub.string(),
       DownloadStatus::Paused},
      // Its file is outside; the repaired record names a place where no file is.
      {"../../done.bin", sub.string(), "completed", "done.bin", sub.string(),
       DownloadStatus::Failed},
      {"rel.bin", "relative/dir", "paused", "rel.bin", downloads().string(),
       DownloadStatus::Paused},
      {"fine.bin", sub.string(), "paused", "fine.bin", sub.string(), DownloadStatus::Paused},
  };
  std::vector<std::string> records;
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    records.push_back(record_json(++id, url(), c.name, c.dir, c.status,
                                  R"("size": 65536, "segments": [{"start": 0, "end": 65536,)"
                                  R"( "pos": 1024, "durable": 1024}])"));
  }
  write_downloads(persisted(records));
  test::LogCapture logs;
  start();

  const auto list = manager->list();
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Case& c = cases[i];
    const DownloadRecord& r = list[i].record;
    SCOPED_TRACE(nlohmann::json(c.name).dump());
    EXPECT_EQ(r.file_name, c.repaired_name);
    EXPECT_EQ(r.save_dir, c.repaired_dir);
    EXPECT_EQ(r.status, c.repaired_status);
    if (c.name != c.repaired_name) {
      // Nothing of the old place is trusted for the new one.
      EXPECT_TRUE(r.segments.empty());
      EXPECT_EQ(r.downloaded, 0u);
    }
  }
  EXPECT_EQ(list[7].record.error, std::string(manager_texts::kFinishedFileMissing));
  const auto warnings = logs.messages("vyk_engine::manager");
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& m) { return m.find("not a plain") != m.npos; }),
            8);

  // The repaired download runs where its record says, and nowhere above.
  EXPECT_EQ(run_to_end(1), DownloadStatus::Completed);
  EXPECT_EQ(read_file(sub / "ESCAPED.bin"), *content);
  EXPECT_FALSE(fs::exists(downloads() / "ESCAPED.bin"));
  EXPECT_EQ(read_file(sub / "taken.bin"), "the user's");
}

// A download that lost sight of its part file while it ran (a stick pulled and plugged in again,
// the file moved away and back) failed and forgot its ranges, and its part file is back. It is
// the download's own: no other record holds the name and it is a regular file of the program's
// user. Every door treats it so: a start takes it up (starting over, as the record no longer knows
// what it holds; resuming when the record does and the length fits), "download again" replaces
// it, "remove with files" deletes it. Another user's file at the name stays, whatever the door.
TEST_F(OwnFilesTest, APartFileBackAtItsNameIsTheDownloadsOwn) {
  enum class Door { Start, Redownload, Remove };
  struct Case {
    const char* name;
    Door door;
    std::size_t part_length;
    bool keeps_table;
    bool someone_elses;
  } cases[] = {
      {"started, its ranges forgotten", Door::Start, kSize, false, false},
      {"started, shorter than the record", Door::Start, 1000, true, false},
      {"started, resumed where the record says", Door::Start, kSize, true, false},
      {"downloaded again", Door::Redownload, kSize, false, false},
      {"removed with its files", Door::Remove, kSize, false, false},
      {"another user's file, started", Door::Start, kSize, false, true},
      {"another user's file, downloaded again", Door::Redownload, kSize, false, true},
      {"another user's file, removed with files", Door::Remove, kSize, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop();
    const fs::path dir = downloads() / fmt::format("case{}", &c - cases);
    const fs::path part = dir / "lazy.bin.vykpart";
    // What the part file holds: the content's first half, then bytes the record never had.
    std::string bytes = content->substr(0, kSize / 2) + std::string(kSize / 2, 'z');
    bytes.resize(c.part_length, 'z');
    write_file(part, bytes);
    if (c.someone_elses && !can_give_away(part)) GTEST_SKIP() << "files cannot be given away";
    const std::string replaced =
        "disk: " + fmt::format(fmt::runtime(job_texts::kPartFileReplaced), part.string());
    const std::string table = c.keeps_table
                                  ? R"(, "segments": [{"start": 0, "end": 65536, "pos": 32768,)"
                                    R"( "durable": 32768}])"
                                  : "";
    write_state(persisted(
        {record_json(1, url(), "lazy.bin", dir.string(), "failed",
                     R"("size": 65536, "error": )" + nlohmann::json(replaced).dump() + table)}));
    events.clear();
    start();

    const std::string in_the_way =
        "disk: " + fmt::format(fmt::runtime(job_texts::kPartFileInTheWay), part.string());
    switch (c.door) {
      case Door::Start:
        if (c.someone_elses) {
          EXPECT_EQ(run_to_end(1), DownloadStatus::Failed);
          EXPECT_EQ(get(1).record.error, in_the_way);
          EXPECT_EQ(read_file(part), bytes);
        } else {
          EXPECT_EQ(run_to_end(1), DownloadStatus::Completed);
          EXPECT_EQ(read_file(dir / "lazy.bin"), *content);
          EXPECT_FALSE(fs::exists(part));
        }
        break;
      case Door::Redownload:
        ASSERT_TRUE(manager->redownload(1).ok());
        ASSERT_TRUE(eventually([&] {
          const auto s = status(1);
          return s == DownloadStatus::Completed || s == DownloadStatus::Failed;
        }));
        if (c.someone_elses) {
          EXPECT_EQ(get(1).record.error, in_the_way);
          EXPECT_EQ(read_file(part), bytes);
        } else {
          EXPECT_EQ(status(1), DownloadStatus::Completed);
          EXPECT_EQ(read_file(dir / "lazy.bin"), *content);
        }
        break;
      case Door::Remove:
        EXPECT_TRUE(manager->remove({1}, true).empty());
        EXPECT_EQ(fs::exists(part), c.someone_elses);
        break;
    }
    EXPECT_FALSE(fs::exists(dir / "lazy (2).bin"));
  }
}

// A stick in a mount namespace of a child process: a tmpfs the test pulls (a lazy unmount, as a
// stick pulled out mid-write) and plugs in again (the same file system back at its place). The
// Manager reaches it through the child's /proc root; the child makes only system calls.
class Stick {
 public:
  explicit Stick(const fs::path& base) : at_(base / "stick"), keep_(base / "keep") {
    fs::create_directories(at_);
    fs::create_directories(keep_);
    if (::pipe(commands_) != 0 || ::pipe(answers_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) serve();
    ::close(commands_[0]);
    ::close(answers_[1]);
    ready_ = answer() == 'r';
  }
  ~Stick() {
    if (child_ > 0) {
      (void)ask('q');
      ::waitpid(child_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // The stick's folder as this process sees it.
  fs::path path() const { return fmt::format("/proc/{}/root{}", child_, at_.string()); }
  bool pull() { return ask('p') == 'k'; }
  bool plug() { return ask('g') == 'k'; }

 private:
  char answer() {
    char c = 0;
    return ::read(answers_[0], &c, 1) == 1 ? c : 0;
  }
  char ask(char c) {
    if (::write(commands_[1], &c, 1) != 1) return 0;
    return answer();
  }
  [[noreturn]] void serve() {
    ::close(commands_[1]);
    ::close(answers_[0]);
    const auto say = [&](char c) { (void)!::write(answers_[1], &c, 1); };
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("vyk-stick", at_.c_str(), "tmpfs", 0, "size=64m") != 0 ||
        ::mount(at_.c_str(), keep_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      say('n');
      ::_exit(0);
    }
    say('r');
    for (char c = 0; ::read(commands_[0], &c, 1) == 1;) {
      if (c == 'p') say(::umount2(at_.c_str(), MNT_DETACH) == 0 ? 'k' : 'e');
      if (c == 'g')
        say(::mount(keep_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 'k' : 'e');
      if (c == 'q') break;
    }
    say('k');
    ::_exit(0);
  }

  fs::path at_, keep_;
  int commands_[2] = {-1, -1};
  int answers_[2] = {-1, -1};
  pid_t child_ = -1;
  bool ready_ = false;
};

// The download folder is on a stick that is pulled mid-download and plugged in again. The
// download fails (its file was out of reach), and starting it again finishes it from its own part
// file rather than failing for ever with "is in the way".
TEST_F(OwnFilesTest, ADownloadOnAPulledStickCanBeStartedAgain) {
  Stick stick(data().parent_path());
  if (!stick.ready()) GTEST_SKIP() << "no mount namespace with a tmpfs for this test";
  constexpr std::size_t kBig = 4 * 1024 * 1024;
  const auto big = test::make_content(kBig, 9);
  auto fast = std::make_shared<std::atomic<bool>>(false);
  auto paced = test::serve_file({.content = big, .pace = 256 * 1024});
  auto whole = test::serve_file({.content = big});
  server.route("/lazy.bin", [=](const test::Request& r) { return *fast ? whole(r) : paced(r); });
  // The download folder is the stick (the fixture's own is not used).
  write_file(data() / "settings.json",
             fmt::format(R"({{"download_dir": {}, "resume_on_start": false,)"
                         R"( "organize_by_category": false}})",
                         nlohmann::json(stick.path().string()).dump()));
  auto m = Manager::start(data(), events.callback());
  ASSERT_TRUE(m.ok());
  manager = m.value();
  const auto added = manager->add({.url = server.url("/lazy.bin"), .start = true});
  ASSERT_TRUE(added.ok());
  const std::uint64_t id = added.value().record.id;
  ASSERT_TRUE(eventually([&] { return get(id).record.downloaded > 0; }, 20s));

  ASSERT_TRUE(stick.pull());
  ASSERT_TRUE(eventually([&] { return status(id) == DownloadStatus::Failed; }, 20s));
  ASSERT_TRUE(stick.plug());
  *fast = true;
  const fs::path part = stick.path() / "lazy.bin.vykpart";
  EXPECT_TRUE(fs::exists(part));

  ASSERT_TRUE(manager->start_download(id).ok());
  ASSERT_TRUE(eventually(
      [&] {
        const auto s = status(id);
        return s == DownloadStatus::Completed || s == DownloadStatus::Failed;
      },
      20s));
  EXPECT_EQ(status(id), DownloadStatus::Completed) << get(id).record.error.value_or("");
  EXPECT_EQ(read_file(stick.path() / "lazy.bin"), *big);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(stick.path() / "lazy (2).bin"));
  stop();
}

// "Remove with files" of a completed download deletes the file it finished, and only that: one
// the user put at its name after moving the download's file away stays, and the answer says so.
// A record from before finished files were stamped goes by its size and finish time.
TEST_F(OwnFilesTest, RemoveWithFilesDeletesOnlyTheFileTheDownloadFinished) {
  start();
  const auto added = manager->add({.url = url(), .start = true});
  ASSERT_TRUE(added.ok());
  const std::uint64_t id = added.value().record.id;
  ASSERT_TRUE(events.wait_count("completed", 1));
  const DownloadRecord done = get(id).record;
  ASSERT_TRUE(done.finished_file.has_value());
  const fs::path file = final_file_path(done);
  ASSERT_EQ(done.finished_file->size, kSize);

  struct Case {
    const char* name;
    bool stamped;
    // Changes the file at the name after the download finished.
    std::function<void()> change;
    bool deleted;
  };
  const auto later = [&] {
    // A time after the finish, whatever the clock's steps.
    const auto t = fs::last_write_time(file) + std::chrono::seconds(60);
    fs::last_write_time(file, t);
  };
  const Case cases[] = {
      {"the file it finished", true, [] {}, true},
      {"another file of another length", true, [&] { write_file(file, "the user's"); }, false},
      {"another file of the same length, written later", true, later, false},
      {"a link at its name", true,
       [&] {
         fs::remove(file);
         write_file(downloads() / "elsewhere.bin", *content);
         fs::create_symlink(downloads() / "elsewhere.bin", file);
       },
       true},
      {"an older record, its file", false, [] {}, true},
      {"an older record, a file written later", false, later, false},
      {"an older record, another length", false, [&] { write_file(file, "x"); }, false},
  };
  std::uint64_t next = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop();
    fs::remove(file);
    write_file(file, *content);
    DownloadRecord r = done;
    r.id = ++next;
    const PathEntry now = look_at(file);
    r.finished_at = Timestamp(std::chrono::nanoseconds(now.modified_ns));
    if (c.stamped) {
      r.finished_file = stamp_of(now);
    } else {
      r.finished_file.reset();
    }
    c.change();
    write_state(fmt::format(R"({{"next_id": 2000, "queues": [], "downloads": [{}]}})",
                            json::to_json(r, json::Layout::Compact)));
    start();
    const auto left = manager->remove({r.id}, true);
    if (c.deleted) {
      EXPECT_TRUE(left.empty());
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0],
                fmt::format(fmt::runtime(manager_texts::kFinishedFileLeft), file.string()));
      EXPECT_TRUE(fs::exists(file));
    }
  }
  EXPECT_EQ(read_file(downloads() / "elsewhere.bin"), *content);
}

// A power loss right after a finished file took its name could undo the rename while the record
// that says completed survives. At the next start, a whole part file of the download's own takes
// the name; with neither file, a record that knew its finished file is failed with a text. A
// folder that is not there (a stick not plugged in) and an older record lose nothing.
TEST_F(OwnFilesTest, ACompletedDownloadWithoutItsFileIsMendedOrFailedAtStart) {
  struct Case {
    const char* name;
    bool stamped;
    std::optional<std::size_t> part_length;
    bool folder_there;
    bool someone_elses;
    DownloadStatus expected;
    bool renamed;
  } cases[] = {
      {"a whole part file", true, kSize, true, false, DownloadStatus::Completed, true},
      {"a whole part file, older record", false, kSize, true, false, DownloadStatus::Completed,
       true},
      {"a short part file", true, 100, true, false, DownloadStatus::Failed, false},
      {"another user's part file", true, kSize, true, true, DownloadStatus::Failed, false},
      {"nothing", true, std::nullopt, true, false, DownloadStatus::Failed, false},
      {"nothing, older record", false, std::nullopt, true, false, DownloadStatus::Completed, false},
      {"no folder", true, std::nullopt, false, false, DownloadStatus::Completed, false},
  };
  std::vector<std::string> records;
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    const fs::path dir = downloads() / fmt::format("case{}", ++id);
    if (c.folder_there) fs::create_directories(dir);
    if (c.part_length) {
      write_file(dir / "done.bin.vykpart", content->substr(0, *c.part_length));
      if (c.someone_elses && !can_give_away(dir / "done.bin.vykpart")) {
        GTEST_SKIP() << "files cannot be given away";
      }
    }
    std::string extra = R"("size": 65536, "finished_at": "2025-03-01T12:00:05Z")";
    if (c.stamped) {
      extra += R"(, "finished_file": {"size": 65536, "modified": "2025-03-01T12:00:04Z"})";
    }
    records.push_back(record_json(id, url(), "done.bin", dir.string(), "completed", extra, kSize));
  }
  write_downloads(persisted(records));
  start();

  const auto list = manager->list();
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const DownloadRecord& r = list[i].record;
    EXPECT_EQ(r.status, c.expected);
    const fs::path dir = downloads() / fmt::format("case{}", i + 1);
    EXPECT_EQ(fs::exists(dir / "done.bin"), c.renamed);
    if (c.renamed) {
      EXPECT_EQ(read_file(dir / "done.bin"), *content);
      EXPECT_FALSE(fs::exists(dir / "done.bin.vykpart"));
      ASSERT_TRUE(r.finished_file.has_value());
      EXPECT_EQ(r.finished_file->size, kSize);
    }
    if (c.expected == DownloadStatus::Failed) {
      EXPECT_EQ(r.error, std::string(manager_texts::kFinishedFileMissing));
      // Whatever stood at the temporary name stays.
      EXPECT_EQ(fs::exists(dir / "done.bin.vykpart"), c.part_length.has_value());
    }
  }
}

// A move answers only once the record that names the new place is on disk: the Manager that
// answered is killed at once, and the next start finds the download where its file is.
TEST_F(OwnFilesTest, AMovesNewPlaceSurvivesAKillRightAfterItsAnswer) {
  const fs::path from = downloads() / "from";
  const fs::path to = downloads() / "to";
  write_file(from / "done.bin", *content);
  const PathEntry file = look_at(from / "done.bin");
  DownloadRecord r;
  r.id = 1;
  r.url = url();
  r.file_name = "done.bin";
  r.save_dir = from.string();
  r.category = "General";
  r.status = DownloadStatus::Completed;
  r.size = kSize;
  r.downloaded = kSize;
  r.finished_at = Timestamp(std::chrono::nanoseconds(file.modified_ns));
  r.finished_file = stamp_of(file);
  write_state(fmt::format(R"({{"next_id": 2, "queues": [], "downloads": [{}]}})",
                          json::to_json(r, json::Layout::Compact)));

  const fs::path out = data().parent_path() / "runner.out";
  const fs::path runner =
      fs::read_symlink("/proc/self/exe").parent_path() / "vyk_manager_move_runner";
  const pid_t child = test::start_child(
      {runner.string(), data().string(), "1", to.string(), "moved.bin"}, out.string());
  ASSERT_GT(child, 0);
  const bool answered =
      eventually([&] { return read_file(out).find('\n') != std::string::npos; }, 20s);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(answered);
  ASSERT_EQ(read_file(out), "moved\n");
  EXPECT_EQ(read_file(to / "moved.bin"), *content);

  start();
  const DownloadRecord now = get(1).record;
  EXPECT_EQ(now.save_dir, to.string());
  EXPECT_EQ(now.file_name, "moved.bin");
  EXPECT_EQ(now.status, DownloadStatus::Completed);
}

// The order in which a download's names reach the disk, read from a system-call trace of
// vyk-fetch: the folder is flushed after the part file is made and before the part file's own
// first flush (which makes its bytes count), and after the rename that gives the finished file
// its name and before any write to the data folder that says the download completed. A power loss
// at any point thus never leaves a completed record without its file.
TEST_F(OwnFilesTest, NamesReachTheDiskBeforeTheRecordsThatCountOnThem) {
  const fs::path strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "no strace";
  const fs::path dl = downloads() / "dl";
  fs::create_directories(dl);
  const fs::path trace = data().parent_path() / "trace.txt";
  const fs::path out = data().parent_path() / "fetch.out";
  const fs::path fetch = fs::read_symlink("/proc/self/exe").parent_path() / "vyk-fetch";
  fs::create_directories(data());
  const auto result = test::run_child(
      strace.string(),
      {"-f", "-y", "-qq", "-s", "65536", "-E", test::untraced_leak_check_env(), "-o",
       trace.string(), "-e",
       "trace=openat,rename,renameat,renameat2,fsync,fdatasync,write,pwrite64,writev",
       fetch.string(), "--data-dir", data().string(), "--set",
       "download_dir=" + nlohmann::json(dl.string()).dump(), "--set", "organize_by_category=false",
       url()},
      "");
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(read_file(dl / "f.bin"), *content);

  std::vector<std::string> lines;
  {
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  const std::string part = (dl / "f.bin.vykpart").string();
  const auto find = [&](std::size_t from, const std::function<bool(const std::string&)>& pred) {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (pred(lines[i])) return i;
    }
    return lines.size();
  };
  const auto has = [](const std::string& line, const std::string& text) {
    return line.find(text) != std::string::npos;
  };
  const auto folder_flush = [&](const std::string& l) {
    return has(l, "fsync(") && has(l, "<" + dl.string() + ">)");
  };
  const std::size_t created = find(0, [&](const std::string& l) {
    return has(l, "openat(") && has(l, "\"" + part + "\"") && has(l, "O_CREAT");
  });
  ASSERT_LT(created, lines.size());
  const std::size_t made_durable = find(created, folder_flush);
  const std::size_t part_flushed = find(created, [&](const std::string& l) {
    return (has(l, "fsync(") || has(l, "fdatasync(")) && has(l, "<" + part + ">)");
  });
  EXPECT_LT(made_durable, part_flushed);

  const std::size_t renamed = find(created, [&](const std::string& l) {
    return has(l, "renameat2(") && has(l, "\"" + part + "\"") &&
           has(l, "\"" + (dl / "f.bin").string() + "\"") && has(l, ") = 0");
  });
  ASSERT_LT(renamed, lines.size());
  const std::size_t rename_durable = find(renamed, folder_flush);
  const std::size_t said_completed = find(0, [&](const std::string& l) {
    return (has(l, "write(") || has(l, "writev(") || has(l, "pwrite64(")) &&
           has(l, "<" + data().string() + "/") && has(l, "completed");
  });
  ASSERT_LT(said_completed, lines.size());
  EXPECT_LT(renamed, rename_durable);
  EXPECT_LT(rename_durable, said_completed);
}

}  // namespace
}  // namespace vyk
