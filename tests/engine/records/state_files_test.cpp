// settings.json and downloads.json on real files in a temporary folder: loading with defaults,
// corrupt files kept aside, the written layout, safe and serialised saves, and private rights.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "engine/core/json_write.h"
#include "engine/records/state_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using vyk::test::entries_of;
using vyk::test::LogCapture;
using vyk::test::read_file;
using vyk::test::TempDir;
using vyk::test::write_file;

// Files in `dir` whose name starts with `prefix`.
std::vector<fs::path> files_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

vyk::Persisted sample_state() {
  vyk::Persisted p;
  p.next_id = 3;
  vyk::DownloadRecord r;
  r.id = 2;
  r.url = "https://example.com/a.bin";
  r.file_name = "a.bin";
  r.save_dir = "/d";
  r.category = "General";
  r.headers = {{"Cookie", "session=secret"}};
  r.stream = vyk::StreamState{};
  p.downloads.push_back(r);
  vyk::Queue q;
  q.id = 1;
  q.name = "Main";
  q.builtin = true;
  q.items = {2};
  p.queues.push_back(q);
  return p;
}

constexpr const char* kValidDownloads = R"({"next_id": 5, "downloads": [], "queues": []})";

TEST(StateFiles, LoadingDownloadsJson) {
  struct Case {
    const char* name;
    std::string content;  // written as downloads.json
    std::string warning;  // in the warning after the path; empty: no warning
  };
  const std::vector<Case> cases = {
      {"valid", kValidDownloads, ""},
      {"empty file", "",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 0"},
      {"empty object", "{}", "missing field `next_id` at line 1 column 2"},
      {"byte-order mark", std::string("\xEF\xBB\xBF") + kValidDownloads,
       "byte-order mark before the value at line 1 column 1"},
      {"trailing characters", std::string(kValidDownloads) + "x",
       "expected end of input at line 1 column 46"},
      {"trailing white space", std::string(kValidDownloads) + " \n\t\r\n", ""},
      {"duplicate key", R"({"next_id": 5, "next_id": 6, "downloads": [], "queues": []})",
       "duplicate field `next_id` at line 1 column 24"},
      {"wrong integer form", R"({"next_id": 5.0, "downloads": [], "queues": []})",
       "next_id: invalid type: floating point `5.0`, expected u64 at line 1 column 16"},
      {"bad enum value",
       R"({"next_id": 2, "queues": [], "downloads": [{"id": 1, "url": "u", "file_name": "f",
          "save_dir": "d", "category": "c", "status": "Paused", "downloaded": 0,
          "resumable": false, "created_at": "2025-01-01T00:00:00Z"}]})",
       "downloads[0].status: unknown variant `Paused`, expected one of `queued`, `paused`, "
       "`connecting`, `downloading`, `retrying`, `completed`, `failed` at line 2 column 62"},
      {"one bad queue",
       R"({"next_id": 2, "downloads": [], "queues": [{"id": 1, "name": "Q", "max_concurrent": 1,
          "schedule": {"days": [true]}}]})",
       "queues[0].schedule.days: invalid length 1, expected an array of length 7"},
      {"missing queues", R"({"next_id": 5, "downloads": []})", "missing field `queues`"},
      {"positional form", R"([5, [], []])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "downloads.json";
    write_file(file, c.content);
    LogCapture logs;
    const vyk::Persisted p = vyk::load_downloads_file(file);
    const auto records = logs.records();
    if (c.warning.empty()) {
      EXPECT_EQ(p.next_id, 5u);
      EXPECT_TRUE(records.empty());
      EXPECT_EQ(read_file(file), c.content);
      continue;
    }
    EXPECT_EQ(p, vyk::Persisted{});
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].target, "vyk_engine::fsutil");
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    const std::string prefix = "ignoring corrupt " + file.string() + ": ";
    EXPECT_EQ(records[0].message.rfind(prefix, 0), 0u) << records[0].message;
    EXPECT_NE(records[0].message.find(c.warning, prefix.size()), std::string::npos)
        << records[0].message;
    // The bad file is kept aside with its bytes, so the next save cannot destroy it.
    EXPECT_FALSE(fs::exists(file));
    const auto aside = files_starting(dir.path(), "downloads.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), c.content);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].message, "kept the corrupt file as " + aside[0].string());
  }
}

// (A folder, a link or a pipe at a state file's name is set aside with a log line, not read:
// StateFiles.WhatIsNotARegularFileAtAnOwnNameIsSetAside.)
TEST(StateFiles, UnreadableFilesGiveDefaultsSilently) {
  TempDir dir;
  LogCapture logs;
  // Missing files.
  EXPECT_EQ(vyk::load_downloads_file(dir.path() / "downloads.json"), vyk::Persisted{});
  EXPECT_EQ(vyk::load_settings_file(dir.path() / "settings.json"), vyk::Settings::defaults());
  EXPECT_TRUE(logs.records().empty());
}

TEST(StateFiles, LoadingSettingsJson) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  {
    LogCapture logs;
    write_file(file, R"({"max_concurrent": 3, "categories": []})");
    const vyk::Settings s = vyk::load_settings_file(file);
    EXPECT_EQ(s.max_concurrent, 3u);
    EXPECT_TRUE(s.categories.empty());
    EXPECT_EQ(s.user_agent, "VeltrixDownloadManager/0.8.1");
    EXPECT_TRUE(logs.records().empty());
  }
  {
    LogCapture logs;
    write_file(file, "{\"language\": \"en\",\n \"language\": \"fa\", \"max_concurrent\": 3}");
    EXPECT_EQ(vyk::load_settings_file(file), vyk::Settings::defaults());
    ASSERT_FALSE(logs.messages().empty());
    EXPECT_EQ(logs.messages()[0], "ignoring corrupt " + file.string() +
                                      ": duplicate field `language` at line 2 column 11");
  }
}

TEST(StateFiles, CorruptFilesOfTheSameSecondAreAllKept) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  for (const char* bad : {"x", "y", "z"}) {
    write_file(file, bad);
    (void)vyk::load_settings_file(file);
  }
  auto aside = files_starting(dir.path(), "settings.json.corrupt-");
  std::vector<std::string> contents;
  for (const auto& p : aside) contents.push_back(read_file(p).value_or(""));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(StateFiles, LoadStateCreatesAPrivateFolder) {
  TempDir dir;
  const fs::path data = dir.path() / "share" / "com.veltrix.vyk";
  const mode_t old = ::umask(0);  // the rights must not depend on the caller's mask
  auto loaded = vyk::load_state(data);
  ::umask(old);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(loaded.value().persisted, vyk::Persisted{});
  EXPECT_EQ(loaded.value().settings, vyk::Settings::defaults());
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "share"), 0700u);

  // A folder that exists with rights for group and others is made the user's alone; the rest of
  // its rights stay.
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_TRUE(vyk::load_state(data).ok());
  EXPECT_EQ(mode_of(data), 0700u);
  ASSERT_EQ(::chmod(data.c_str(), 01777), 0);
  ASSERT_TRUE(vyk::load_state(data).ok());
  EXPECT_EQ(mode_of(data), 01700u);
  // Only the data folder: its parents are the user's business.
  ASSERT_EQ(::chmod((dir.path() / "share").c_str(), 0755), 0);
  ASSERT_TRUE(vyk::load_state(data).ok());
  EXPECT_EQ(mode_of(dir.path() / "share"), 0755u);

  // A file standing where the folder should be fails the load with an I/O error.
  write_file(dir.path() / "blocked", "");
  auto blocked = vyk::load_state(dir.path() / "blocked" / "com.veltrix.vyk");
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().is(vyk::EngineError::Kind::Io));
}

TEST(StateFiles, SavedStateReadsBackAndHasTheFileLayout) {
  TempDir dir;
  vyk::StateSaver saver(dir.path());
  saver.save([] { return vyk::Persisted{}; }, [] { return std::nullopt; });
  EXPECT_EQ(read_file(dir.path() / "downloads.json"),
            "{\n  \"next_id\": 0,\n  \"downloads\": [],\n  \"queues\": []\n}");
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"downloads.json"});

  vyk::Persisted state = sample_state();
  state.downloads[0].stream->duration = std::numeric_limits<double>::infinity();
  state.downloads[0].file_name = "bad \xff name";  // bytes that are not UTF-8
  vyk::Settings settings;
  settings.language = "fa";
  saver.save([&] { return state; }, [&] { return settings; });

  LogCapture logs;
  auto loaded = vyk::load_state(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(logs.records().empty()) << logs.messages()[0];
  EXPECT_EQ(loaded.value().settings, settings);
  const auto& d = loaded.value().persisted.downloads;
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].stream->duration, 0.0);
  EXPECT_EQ(d[0].file_name, "bad \xEF\xBF\xBD name");
  EXPECT_EQ(d[0].headers, state.downloads[0].headers);
  EXPECT_EQ(loaded.value().persisted.queues, state.queues);
  const std::string text = read_file(dir.path() / "settings.json").value_or("");
  EXPECT_EQ(text.back(), '}');
}

// The saver keeps the text of each download it wrote and writes again only those that changed:
// every change of any field must still reach the file, and a download that goes must leave it.
TEST(StateFiles, EverySaveWritesTheStateAsItIsNow) {
  TempDir dir;
  vyk::StateSaver saver(dir.path());
  const auto record = [](std::uint64_t id) {
    vyk::DownloadRecord r = sample_state().downloads[0];
    r.id = id;
    r.file_name = "file " + std::to_string(id) + " \u00e9.bin";
    r.description = "two\nlines";
    r.segments = {{0, 500, 100, 64, true}, {500, 1000, 700, 512, false}};
    return r;
  };
  vyk::Persisted state = sample_state();
  state.downloads.clear();
  for (std::uint64_t id = 1; id <= 6; ++id) state.downloads.push_back(record(id));
  const vyk::DownloadRecord first = state.downloads[1];

  using Change = std::function<void(vyk::Persisted&)>;
  const std::vector<std::pair<std::string, Change>> changes = {
      {"nothing", [](vyk::Persisted&) {}},
      {"a segment's durable end",
       [](vyk::Persisted& p) { p.downloads[1].segments[0].durable = 96; }},
      {"a segment added",
       [](vyk::Persisted& p) {
         p.downloads[1].segments.push_back({1000, 1200, 1000, 1000, true});
       }},
      {"the status and progress",
       [](vyk::Persisted& p) {
         p.downloads[3].status = vyk::DownloadStatus::Completed;
         p.downloads[3].downloaded = 1000;
       }},
      {"a header", [](vyk::Persisted& p) { p.downloads[0].headers[0].second = "session=other"; }},
      {"a name of the same length", [](vyk::Persisted& p) { p.downloads[2].file_name[0] = 'F'; }},
      {"a finish time",
       [](vyk::Persisted& p) {
         p.downloads[2].finished_at = vyk::Timestamp(std::chrono::seconds(1'700'000'000));
       }},
      {"the same finish time a nanosecond later",
       [](vyk::Persisted& p) { *p.downloads[2].finished_at += std::chrono::nanoseconds(1); }},
      {"a stream state gone", [](vyk::Persisted& p) { p.downloads[2].stream.reset(); }},
      {"back to an earlier text", [&](vyk::Persisted& p) { p.downloads[1] = first; }},
      {"a download removed", [](vyk::Persisted& p) { p.downloads.erase(p.downloads.begin() + 4); }},
      {"a download added",
       [&](vyk::Persisted& p) {
         p.downloads.push_back(record(9));
         p.next_id = 10;
       }},
      {"a removed id used again",
       [&](vyk::Persisted& p) {
         vyk::DownloadRecord r = record(5);
         r.url = "https://example.com/other.bin";
         p.downloads.insert(p.downloads.begin() + 4, r);
       }},
      {"a queue changed",
       [](vyk::Persisted& p) {
         p.queues[0].items = {1, 2, 3};
       }},
      {"every download removed", [](vyk::Persisted& p) { p.downloads.clear(); }},
      {"downloads again",
       [&](vyk::Persisted& p) {
         p.downloads = {record(1), record(2)};
       }},
  };
  for (const auto& [what, change] : changes) {
    change(state);
    saver.save([&] { return state; }, [] { return std::nullopt; });
    EXPECT_EQ(read_file(dir.path() / "downloads.json"), vyk::serialize_persisted(state)) << what;
  }
}

// Downloads unchanged since the last save are copied from the file that save wrote; whatever
// befell that file in between, the next saves write the state as it is.
TEST(StateFiles, SavesWriteTheStateWhateverBefellTheLastFile) {
  const auto state_with = [](std::uint64_t count, const std::string& tag) {
    vyk::Persisted p = sample_state();
    p.downloads.clear();
    for (std::uint64_t id = 1; id <= count; ++id) {
      vyk::DownloadRecord r = sample_state().downloads[0];
      r.id = id;
      r.file_name = "file-" + std::to_string(id) + ".bin";
      r.description = id == 3 ? tag : "same";
      p.downloads.push_back(r);
    }
    p.next_id = count + 1;
    return p;
  };
  const auto edit_in_place = [](const fs::path& file, const std::string& from,
                                const std::string& to) {
    std::string text = read_file(file).value();
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    // Through the file itself, as an editor that writes in place would.
    FILE* f = std::fopen(file.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  using Befall = std::function<void(const fs::path&)>;
  const std::vector<std::pair<std::string, Befall>> cases = {
      {"nothing", [](const fs::path&) {}},
      {"edited in place, same length",
       [&](const fs::path& f) { edit_in_place(f, "file-5.bin", "FILE-5.BIN"); }},
      {"cut short in place", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"replaced by another file",
       [](const fs::path& f) {
         write_file(f.parent_path() / "other", "{}");
         fs::rename(f.parent_path() / "other", f);
       }},
      {"deleted", [](const fs::path& f) { fs::remove(f); }},
  };
  for (const auto& [what, befall] : cases) {
    TempDir dir;
    const fs::path file = dir.path() / "downloads.json";
    vyk::StateSaver saver(dir.path());
    vyk::Persisted state = state_with(8, "first");
    ASSERT_FALSE(saver.save([&] { return state; }, [] { return std::nullopt; }).any()) << what;
    befall(file);
    state = state_with(8, "second");
    ASSERT_FALSE(saver.save([&] { return state; }, [] { return std::nullopt; }).any()) << what;
    EXPECT_EQ(read_file(file), vyk::serialize_persisted(state)) << what;
    state.downloads.pop_back();
    ASSERT_FALSE(saver.save([&] { return state; }, [] { return std::nullopt; }).any()) << what;
    EXPECT_EQ(read_file(file), vyk::serialize_persisted(state)) << what;
  }

  // A save that fails halfway (a folder stands in the way), then saves that go through.
  TempDir dir;
  const fs::path file = dir.path() / "downloads.json";
  vyk::StateSaver saver(dir.path());
  vyk::Persisted state = state_with(8, "first");
  ASSERT_FALSE(saver.save([&] { return state; }, [] { return std::nullopt; }).any());
  fs::remove(file);
  fs::create_directories(file / "in the way");
  state = state_with(9, "second");
  EXPECT_TRUE(saver.save([&] { return state; }, [] { return std::nullopt; }).state);
  fs::remove_all(file);
  for (const std::string tag : {"third", "third", "fourth"}) {
    state = state_with(9, tag);
    ASSERT_FALSE(saver.save([&] { return state; }, [] { return std::nullopt; }).any());
    EXPECT_EQ(read_file(file), vyk::serialize_persisted(state)) << tag;
  }
}

TEST(StateFiles, FilesAreReadableByTheUserAlone) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const mode_t old = ::umask(0);
  vyk::StateSaver saver(data);
  saver.save(sample_state, [] { return vyk::Settings{}; });
  ::umask(old);
  EXPECT_EQ(mode_of(data / "downloads.json"), 0600u);
  EXPECT_EQ(mode_of(data / "settings.json"), 0600u);
}

// A link planted in the data folder, at the temporary names older saves used or at the state
// files' own names, leads the save nowhere: the file it points to keeps its bytes and rights, and
// the state file becomes a file of its own.
TEST(StateFiles, APlantedLinkIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path victim = dir.write("victim", "someone else's file");
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  fs::create_directory(data);
  for (const char* name : {"downloads.tmp", "settings.tmp", "downloads.json.tmp",
                           "settings.json.tmp", "downloads.json", "settings.json"}) {
    fs::create_symlink(victim, data / name);
  }
  vyk::StateSaver saver(data);
  LogCapture logs;
  saver.save(sample_state, [] { return vyk::Settings{}; });
  EXPECT_TRUE(logs.records().empty()) << logs.messages()[0];
  EXPECT_EQ(read_file(victim), "someone else's file");
  EXPECT_EQ(mode_of(victim), 0644u);
  for (const char* name : {"downloads.json", "settings.json"}) {
    EXPECT_FALSE(fs::is_symlink(data / name)) << name;
    EXPECT_EQ(mode_of(data / name), 0600u) << name;
  }
  EXPECT_EQ(read_file(data / "downloads.json"), vyk::serialize_persisted(sample_state()));
}

// A kill in the middle of a save leaves its hidden temporary file; the next start clears those of
// the two state files, links included (never followed), and nothing else.
TEST(StateFiles, LoadRemovesWhatAKilledSaveLeftAndNothingElse) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directory(data);
  const fs::path victim = dir.write("victim", "someone else's file");
  write_file(data / ".downloads.json.a1B2c3.tmp", "{\"downloads\": [");
  write_file(data / ".settings.json.Zz9yY8.tmp", "{");
  fs::create_symlink(victim, data / ".settings.json.q0q0q0.tmp");
  const std::vector<std::string> kept = {".downloads.json.a1B2c3", ".downloads.json.toolong1.tmp",
                                         ".links.txt.a1B2c3.tmp", "downloads.json.a1B2c3.tmp",
                                         "notes.tmp"};
  for (const auto& name : kept) write_file(data / name, "the user's");
  ASSERT_TRUE(vyk::load_state(data).ok());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(data)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  auto expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(read_file(victim), "someone else's file");
}

TEST(StateFiles, SaveRecreatesADeletedFolder) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  vyk::StateSaver saver(data);
  saver.save(sample_state, [] { return std::nullopt; });
  fs::remove_all(data);
  LogCapture logs;
  saver.save(sample_state, [] { return vyk::Settings{}; });
  EXPECT_TRUE(logs.records().empty());
  EXPECT_TRUE(fs::exists(data / "downloads.json"));
  EXPECT_TRUE(fs::exists(data / "settings.json"));
  EXPECT_EQ(mode_of(data), 0700u);
}

TEST(StateFiles, SaveWhereTheFolderCannotBeCreated) {
  TempDir dir;
  write_file(dir.path() / "data", "a file, not a folder");
  vyk::StateSaver saver(dir.path() / "data");
  LogCapture logs;
  saver.save(sample_state, [] { return vyk::Settings{}; });
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "vyk_engine::manager");
  EXPECT_EQ(records[0].level, spdlog::level::err);
  EXPECT_EQ(records[0].message, "saving state failed: Not a directory");
  EXPECT_EQ(records[1].message, "saving settings failed: Not a directory");
}

TEST(StateFiles, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  vyk::StateSaver saver(dir.path());
  // A non-empty folder where downloads.json should be makes the rename fail after the temporary
  // file was written.
  fs::create_directories(dir.path() / "downloads.json" / "inside");
  LogCapture logs;
  saver.save(sample_state, [] { return std::nullopt; });
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(logs.messages()[0], "saving state failed: Is a directory");
  EXPECT_TRUE(fs::is_directory(dir.path() / "downloads.json" / "inside"));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"downloads.json"});

  fs::remove_all(dir.path() / "downloads.json");
  saver.save([] { return vyk::Persisted{}; }, [] { return std::nullopt; });
  EXPECT_EQ(read_file(dir.path() / "downloads.json"), vyk::serialize_persisted({}));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"downloads.json"});
}

TEST(StateFiles, SaveWithoutASettingsChangeLeavesSettingsJsonAlone) {
  TempDir dir;
  vyk::StateSaver saver(dir.path());
  saver.save(sample_state, [] { return vyk::Settings{}; });
  struct stat before {};
  ASSERT_EQ(::stat((dir.path() / "settings.json").c_str(), &before), 0);
  bool asked = false;
  saver.save(sample_state, [&]() -> std::optional<vyk::Settings> {
    asked = true;
    return std::nullopt;
  });
  EXPECT_TRUE(asked);
  struct stat after {};
  ASSERT_EQ(::stat((dir.path() / "settings.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Saves from several threads never overlap, and each copies the state only once it holds the
// save, so the file that stays holds the newest copy.
TEST(StateFiles, SavesAreSerialisedAndTheLastCopyWins) {
  TempDir dir;
  vyk::StateSaver saver(dir.path());
  std::atomic<std::uint64_t> version{0};
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  constexpr int kThreads = 8;
  constexpr int kSavesEach = 25;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kSavesEach; ++i) {
          saver.save(
              [&] {
                const int now = ++inside;
                int seen = most_inside.load();
                while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
                }
                vyk::Persisted p = sample_state();
                p.next_id = ++version;
                return p;
              },
              [&]() -> std::optional<vyk::Settings> {
                --inside;
                return std::nullopt;
              });
        }
      });
    }
  }
  EXPECT_EQ(most_inside.load(), 1);
  auto loaded = vyk::load_state(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().persisted.next_id, std::uint64_t{kThreads * kSavesEach});
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"downloads.json"});
}

}  // namespace

namespace journal {

vyk::DownloadRecord record(std::uint64_t id, std::string name) {
  vyk::DownloadRecord r = sample_state().downloads[0];
  r.id = id;
  r.file_name = std::move(name);
  return r;
}

std::vector<std::pair<std::uint64_t, std::string>> downloads_of(const vyk::Persisted& p) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& r : p.downloads) out.emplace_back(r.id, r.file_name);
  std::sort(out.begin(), out.end());
  return out;
}

// A start finds the journal's records over those of downloads.json: a newer state of a download
// replaces its record, a new one is added (and its queue's line lists it). A line that does not
// read, the cut-off last one of a killed append above all, is passed over and the others kept; the
// next append starts a line of its own.
TEST(StateJournal, AStartReadsTheJournalOverDownloadsJson) {
  TempDir dir;
  LogCapture logs;
  const fs::path path = dir.path() / "downloads.journal";
  write_file(dir.path() / "downloads.json", vyk::serialize_persisted(sample_state()));
  {
    vyk::StateJournal j(path);
    ASSERT_TRUE(j.append(record(2, "renamed.bin")).ok());
    vyk::DownloadRecord queued = record(7, "new.bin");
    queued.queue_id = 1;
    ASSERT_TRUE(j.append(queued).ok());
    // Its queue's line lists it, as an add to a queue journals both.
    vyk::Queue queue = sample_state().queues[0];
    queue.items.push_back(7);
    ASSERT_TRUE(j.append(queue).ok());
  }
  EXPECT_EQ(mode_of(path), 0600u);
  const std::string two_lines = read_file(path).value();
  const auto loaded = [&] {
    auto state = vyk::load_state(dir.path());
    EXPECT_TRUE(state.ok());
    return std::move(state).value();
  };
  {
    const vyk::LoadedState state = loaded();
    EXPECT_EQ(downloads_of(state.persisted), (std::vector<std::pair<std::uint64_t, std::string>>{
                                                 {2, "renamed.bin"}, {7, "new.bin"}}));
    EXPECT_EQ(state.persisted.queues[0].items, (std::vector<std::uint64_t>{2, 7}));
    EXPECT_EQ(state.journal_bytes, two_lines.size());
  }

  const std::string cut = vyk::json::to_json(record(9, "cut.bin"));
  write_file(path, two_lines + "not a record\n" + cut.substr(0, cut.size() / 2));
  {
    const vyk::LoadedState state = loaded();
    EXPECT_EQ(downloads_of(state.persisted), (std::vector<std::pair<std::uint64_t, std::string>>{
                                                 {2, "renamed.bin"}, {7, "new.bin"}}));
    EXPECT_TRUE(
        logs.contains("vyk_engine::fsutil", "ignoring the cut-off last line of " + path.string()));
    EXPECT_EQ(logs.messages("vyk_engine::fsutil").size(), 2u);
  }
  {
    vyk::StateJournal j(path);
    j.set_existing(vyk::read_journal(path).last_seq, fs::file_size(path), std::nullopt);
    ASSERT_TRUE(j.append(record(8, "after.bin")).ok());
  }
  EXPECT_EQ(downloads_of(loaded().persisted),
            (std::vector<std::pair<std::uint64_t, std::string>>{
                {2, "renamed.bin"}, {7, "new.bin"}, {8, "after.bin"}}));
}

// A save of downloads.json takes in what the journal held when it began, and the journal keeps
// only what came after: a record appended while the save ran may be newer than the save's copy.
TEST(StateJournal, ASaveFoldsTheJournalIn) {
  TempDir dir;
  const fs::path path = dir.path() / "downloads.journal";
  vyk::StateSaver saver(dir.path());
  vyk::Persisted state = sample_state();
  ASSERT_TRUE(saver.journal(record(2, "claimed.bin")).ok());
  state.downloads[0] = record(2, "claimed.bin");
  saver.save(
      [&] {
        // Appended after the save noted where the journal ended.
        EXPECT_TRUE(saver.journal(record(3, "during.bin")).ok());
        return state;
      },
      [] { return std::nullopt; });
  // The file holds the first line's state, and says so.
  state.journal_seq = 1;
  EXPECT_EQ(read_file(dir.path() / "downloads.json"), vyk::serialize_persisted(state));
  vyk::JournalRead left = vyk::read_journal(path);
  ASSERT_EQ(left.lines.size(), 1u);
  EXPECT_EQ(std::get<vyk::DownloadRecord>(left.lines[0].entry).file_name, "during.bin");

  state.downloads.push_back(record(3, "during.bin"));
  saver.save([&] { return state; }, [] { return std::nullopt; });
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(
      downloads_of(vyk::load_state(dir.path()).value().persisted),
      (std::vector<std::pair<std::uint64_t, std::string>>{{2, "claimed.bin"}, {3, "during.bin"}}));
}

}  // namespace journal

// A save that would write the very bytes the file holds writes nothing; the file replaced or
// changed by anyone else in between is written again.
TEST(StateFiles, ASaveOfWhatTheFileHoldsWritesNothing) {
  TempDir dir;
  const fs::path target = dir.path() / "downloads.json";
  vyk::StateSaver saver(dir.path());
  vyk::Persisted state = sample_state();
  const auto inode = [&] {
    struct stat st {};
    return ::stat(target.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto save = [&] { return saver.save([&] { return state; }, [] { return std::nullopt; }); };

  ASSERT_FALSE(save().any());
  const ino_t first = inode();
  ASSERT_FALSE(save().any());
  EXPECT_EQ(inode(), first);

  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a download changed", [&] { state.downloads[0].description = "new"; }},
      {"the next id changed", [&] { ++state.next_id; }},
      {"a queue changed", [&] { state.queues[0].name = "Other"; }},
      {"the file replaced by another",
       [&] {
         write_file(dir.path() / "other", "{}");
         fs::rename(dir.path() / "other", target);
       }},
      {"the file removed", [&] { fs::remove(target); }},
  };
  for (const auto& [what, change] : cases) {
    change();
    ASSERT_FALSE(save().any()) << what;
    EXPECT_EQ(read_file(target), vyk::serialize_persisted(state)) << what;
  }
}
