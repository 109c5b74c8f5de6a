// Reading and exporting link files on real files.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "app/services/link_files.h"
#include "tests/app/services/services_fixture.h"

namespace vyk::app {
namespace {

using test::read_file;

TEST(IsLinksFile, KnowsTheFourExtensionsInAnyCase) {
  for (const char* yes :
       {"LINKS.TXT", "a.List", "a.csv", "/x/y.lst", ".hidden.txt", "a.b.TxT", "/x/y.txt/"}) {
    EXPECT_TRUE(is_links_file(yes)) << yes;
  }
  for (const char* no : {"a.txt.bak", ".txt", "a", "a.", "..", "/x/..", "a.json", "a.tx\xff"}) {
    EXPECT_FALSE(is_links_file(no)) << no;
  }
}

TEST(ReadLinksFile, ReadsTextWithBadBytesReplaced) {
  test::TempDir dir;
  EXPECT_EQ(read_links_file(dir.write("LINKS.TXT", "http://a/1\r\nhttp://a/2\n")).value(),
            "http://a/1\r\nhttp://a/2\n");
  EXPECT_EQ(read_links_file(dir.write("a.List", std::string("a\xff"
                                                            "b",
                                                            3)))
                .value(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(read_links_file(dir.write("bom.csv", "\xEF\xBB\xBFx")).value(), "\xEF\xBB\xBFx");
}

TEST(ReadLinksFile, RefusesWhatIsNoLinkFile) {
  test::TempDir dir;
  const std::string too_large = "the file must be a text file smaller than 8 MB";
  dir.write("at-limit.txt", std::string(8 * 1024 * 1024, 'a'));
  dir.write("past-limit.txt", std::string(8 * 1024 * 1024 + 1, 'a'));
  const std::string not_regular =
      "the file must be a regular file, not a folder, a pipe or a device";
  std::filesystem::create_directory(dir.path() / "folder.txt");
  std::filesystem::create_symlink(dir.path() / "at-limit.txt", dir.path() / "link.txt");
  // A FIFO without a writer would hang a reader that waits for one; a device never ends.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.lst").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.csv");
  std::filesystem::create_symlink("/dev/null", dir.path() / "null.txt");
  struct Case {
    const char* name;
    std::optional<std::string> error;  // none: read
  };
  const Case cases[] = {
      {"at-limit.txt", std::nullopt},
      {"link.txt", std::nullopt},  // links are followed
      {"past-limit.txt", too_large},
      {"folder.txt", not_regular},
      {"pipe.lst", not_regular},
      {"zero.csv", not_regular},
      {"null.txt", not_regular},
      {"a.txt.bak", "choose a .txt, .lst or .csv file"},
      {"missing.txt", (dir.path() / "missing.txt").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto text = read_links_file(dir.path() / c.name);
    if (!c.error) {
      ASSERT_TRUE(text.ok()) << c.name << ": " << text.error().message;
      EXPECT_EQ(text->size(), 8u * 1024 * 1024) << c.name;
    } else {
      ASSERT_FALSE(text.ok()) << c.name;
      EXPECT_EQ(text.error().message, *c.error) << c.name;
    }
  }
}

class ExportLinksTest : public ServicesTest {
 protected:
  void SetUp() override {
    start_with({{1, "http://a.example/one", "one.bin", "completed"},
                {2, "http://a.example/two", "two.bin", "paused"},
                {3, "http://a.example/three", "three.bin", "failed"}});
  }
  test::TempDir out;
};

TEST_F(ExportLinksTest, WritesAddressesInIdOrderWithCrLf) {
  struct Case {
    std::vector<std::uint64_t> ids;
    const char* file;
    std::uint64_t count;
    std::string text;
  };
  const Case cases[] = {
      {{3, 1}, "a.txt", 2, "http://a.example/one\r\nhttp://a.example/three\r\n"},
      {{},
       "b.LST",
       3,
       "http://a.example/one\r\nhttp://a.example/two\r\nhttp://a.example/three\r\n"},
      {{42}, "c.csv", 0, ""},  // no address: an empty file
      {{2, 2}, "d.list", 1, "http://a.example/two\r\n"},
  };
  for (const auto& c : cases) {
    const auto path = out.path() / c.file;
    const auto count = export_links(*manager, path, c.ids);
    ASSERT_TRUE(count.ok()) << c.file << ": " << count.error();
    EXPECT_EQ(*count, c.count) << c.file;
    EXPECT_EQ(read_file(path), c.text) << c.file;
  }
  EXPECT_EQ(export_links(*manager, out.path() / "e.json", {}).error(), "export to a .txt file");
  EXPECT_FALSE(std::filesystem::exists(out.path() / "e.json"));
}

TEST_F(ExportLinksTest, ReplacesTheFileKeepingItsRights) {
  const auto path = out.write("links.txt", "old content that is longer than the new one\r\n");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(export_links(*manager, path, {1}).ok());
  EXPECT_EQ(read_file(path), "http://a.example/one\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(export_links(*manager, out.path() / "new.txt", {1}).ok());
  ::umask(old_mask);
  ASSERT_EQ(::stat((out.path() / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ExportLinksTest, WritesThroughALink) {
  const auto target = out.write("real.txt", "old\r\n");
  std::filesystem::create_symlink(target, out.path() / "link.txt");
  ASSERT_TRUE(export_links(*manager, out.path() / "link.txt", {2}).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(out.path() / "link.txt"));
  EXPECT_EQ(read_file(target), "http://a.example/two\r\n");
}

// A write that fails part-way (here: the file size limit, as a full disk would) leaves the old
// file whole and no temporary file behind.
TEST_F(ExportLinksTest, FailedWriteLeavesTheOldFile) {
  const std::string old = "http://kept.example/\r\n";
  const auto path = out.write("links.txt", old);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 40;  // less than the three addresses
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto count = export_links(*manager, path, {});
  ::setrlimit(RLIMIT_FSIZE, &saved);

  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), path.string() + ": File too large");
  EXPECT_EQ(read_file(path), old);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(out.path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"links.txt"}));
}

TEST_F(ExportLinksTest, ExportToAFolderFailsAndLeavesNothing) {
  std::filesystem::create_directory(out.path() / "dir.txt");
  const auto count = export_links(*manager, out.path() / "dir.txt", {});
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), (out.path() / "dir.txt").string() + ": Is a directory");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// What stands at a path: its type as lstat sees it, its content when it is a file, its number of
// names.
struct Found {
  mode_t type = 0;
  std::string content;
  nlink_t names = 0;
  bool operator==(const Found&) const = default;
};
Found found_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  Found f{st.st_mode & S_IFMT, {}, st.st_nlink};
  if (S_ISREG(st.st_mode)) f.content = read_file(path).value_or("");
  return f;
}

// A character device the test may point a link at without any risk to the system's own: one made
// in `dir` (the same device as /dev/null) when this process may make device nodes, else /dev/null
// itself when this process could not replace it anyway. None: run as root without the right to
// make device nodes, where a faulty export could replace /dev/null.
std::optional<std::filesystem::path> device_to_point_at(const test::TempDir& dir) {
  const auto node = dir.path() / "null-device";
  if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) return node;
  if (::geteuid() != 0) return std::filesystem::path("/dev/null");
  return std::nullopt;
}

// An export replaces only a regular file or nothing: a pipe, a device, a folder, a link to one of
// them or a file with a second name is refused with a text that says what is there, and left as
// it was.
TEST_F(ExportLinksTest, RefusesWhatIsNotARegularFileAndLeavesItAsItWas) {
  test::TempDir things;
  const auto at = [&](const char* name) { return things.path() / name; };
  ASSERT_EQ(::mkfifo(at("pipe.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink(at("pipe.txt"), at("to-pipe.txt"));
  std::filesystem::create_directory(at("folder.txt"));
  std::filesystem::create_symlink(at("folder.txt"), at("to-folder.txt"));
  const auto kept = things.write("kept.txt", "http://kept.example/\r\n");
  std::filesystem::create_hard_link(kept, at("second-name.txt"));
  std::filesystem::create_symlink(at("second-name.txt"), at("to-second-name.txt"));
  const auto device = device_to_point_at(things);
  if (device) std::filesystem::create_symlink(*device, at("to-device.txt"));

  struct Case {
    const char* name;
    std::string error;
    std::optional<std::filesystem::path> led_to;  // also left as it was
  };
  const std::string other_names =
      "Has other names (hard links), which would keep the old content; choose another file";
  std::vector<Case> cases = {
      {"pipe.txt", "Is a named pipe (FIFO), not a regular file", std::nullopt},
      {"to-pipe.txt",
       "Leads to " + at("pipe.txt").string() + ", a named pipe (FIFO), not a regular file",
       at("pipe.txt")},
      {"folder.txt", "Is a directory", std::nullopt},
      {"to-folder.txt", "Leads to " + at("folder.txt").string() + ", a folder, not a regular file",
       at("folder.txt")},
      {"second-name.txt", other_names, kept},
      {"to-second-name.txt", other_names, kept},
  };
  if (device) {
    cases.push_back({"to-device.txt",
                     "Leads to " + device->string() + ", a character device, not a regular file",
                     *device});
  }
  for (const auto& c : cases) {
    const Found before = found_at(at(c.name));
    const Found led_before = c.led_to ? found_at(*c.led_to) : Found{};
    const auto count = export_links(*manager, at(c.name), {});
    ASSERT_FALSE(count.ok()) << c.name;
    EXPECT_EQ(count.error(), at(c.name).string() + ": " + c.error) << c.name;
    EXPECT_EQ(found_at(at(c.name)), before) << c.name;
    if (c.led_to) {
      EXPECT_EQ(found_at(*c.led_to), led_before) << c.name;
    }
  }
  // No temporary file is left beside any of them.
  std::vector<std::string> expected = {"folder.txt",        "kept.txt",      "pipe.txt",
                                       "second-name.txt",   "to-folder.txt", "to-pipe.txt",
                                       "to-second-name.txt"};
  if (device) {
    if (device->parent_path() == things.path()) expected.push_back("null-device");
    expected.push_back("to-device.txt");
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(test::entries_of(things.path()), expected);
}

// Another program keeps putting things at the export's name while exports run: a named pipe, a
// link to a file, a plain file, each in turn. The pipe is never replaced (it keeps its second name,
// the export's, until that program takes it away itself), the link's file is written only as a
// regular file, and every refusal names the file and says what stood there: no bare "Invalid
// argument" of a link that went between two looks.
TEST_F(ExportLinksTest, WhatIsPutAtTheNameDuringAnExportIsNeverReplacedUnlessAFile) {
  const auto target = out.path() / "raced.txt";
  const auto pipe = out.path() / "pipe";
  const auto dest = out.write("dest", "");
  std::atomic<bool> done{false};
  std::atomic<int> pipes_lost{0};
  std::atomic<int> rounds{0};
  std::thread other([&] {
    const auto staged = out.path() / "staged";
    while (!done.load()) {
      ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
      ASSERT_EQ(::link(pipe.c_str(), staged.c_str()), 0);
      ASSERT_EQ(::rename(staged.c_str(), target.c_str()), 0);
      // Both names until taken away here: one name fewer means an export replaced it.
      std::this_thread::yield();
      struct stat st {};
      ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
      if (st.st_nlink != 2) ++pipes_lost;
      ::unlink(pipe.c_str());
      std::filesystem::create_symlink(dest, staged);
      ASSERT_EQ(::rename(staged.c_str(), target.c_str()), 0);
      std::this_thread::yield();
      test::write_file(staged, "plain\r\n");
      ASSERT_EQ(::rename(staged.c_str(), target.c_str()), 0);
      ++rounds;
    }
  });
  const std::set<std::string> allowed = {
      target.string() + ": Is a named pipe (FIFO), not a regular file",
      target.string() + ": Leads to " + pipe.string() + ", a named pipe (FIFO), not a regular file",
      target.string() +
          ": Changed while the file was written (something else was put at its name); try again",
  };
  std::map<std::string, int> refusals;
  int written = 0;
  // At least 2,000 exports, over at least 1,000 rounds of the other program's.
  for (int i = 0; i < 2000 || rounds.load() < 1000; ++i) {
    const auto count = export_links(*manager, target, {});
    if (count.ok()) {
      ++written;
    } else {
      ++refusals[count.error()];
    }
  }
  done = true;
  other.join();
  EXPECT_EQ(pipes_lost.load(), 0) << rounds.load() << " rounds";
  for (const auto& [text, n] : refusals) {
    EXPECT_TRUE(allowed.contains(text)) << n << " times: " << text;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_GT(written, 0);
}

// A link that leads to nothing yet gets a new file where it leads, and stays a link.
TEST_F(ExportLinksTest, ALinkToNothingGetsItsFile) {
  std::filesystem::create_symlink("new.txt", out.path() / "link.txt");
  ASSERT_TRUE(export_links(*manager, out.path() / "link.txt", {1}).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(out.path() / "link.txt"));
  EXPECT_EQ(read_file(out.path() / "new.txt"), "http://a.example/one\r\n");
}

TEST(LinksCommands, AnswerJson) {
  test::TempDir dir;
  EXPECT_EQ(read_links_file_command((dir.write("a.txt", "x")).string()).value().text, "\"x\"");
  EXPECT_EQ(read_links_file_command("a.doc").error(), "choose a .txt, .lst or .csv file");
}

}  // namespace
}  // namespace vyk::app
