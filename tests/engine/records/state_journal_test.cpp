// downloads.journal on real files: a start never takes a record back past what downloads.json
// holds, a save that races appends leaves no older line to take over, the journal is a file of the
// program's own (links, pipes, folders and other names at its name), and its bounds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/core/file_texts.h"
#include "engine/core/json_write.h"
#include "engine/records/state_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::read_file;
using test::TempDir;
using test::write_file;

DownloadRecord record(std::uint64_t id, DownloadStatus status, std::uint64_t version = 0) {
  DownloadRecord r;
  r.id = id;
  r.url = fmt::format("https://example.com/{}.bin", id);
  r.file_name = fmt::format("{}.bin", id);
  r.save_dir = "/d";
  r.category = "General";
  r.status = status;
  // The version of a record in these tests: a state never goes back to a lower one.
  r.downloaded = version;
  return r;
}

// A journal line as the program writes it; no number: as a program before the numbering did.
std::string line(std::optional<std::uint64_t> seq, const JournalEntry& entry) {
  json::Writer w(json::Layout::Compact);
  if (!seq) {
    w.write(std::get<DownloadRecord>(entry));
    return w.take() + "\n";
  }
  w.begin_object();
  w.field("seq", *seq);
  if (const auto* r = std::get_if<DownloadRecord>(&entry)) w.field("download", *r);
  if (const auto* r = std::get_if<RemovedDownload>(&entry)) w.field("removed", r->id);
  if (const auto* q = std::get_if<Queue>(&entry)) w.field("queue", *q);
  w.end_object();
  return w.take() + "\n";
}

Persisted one_download(const DownloadRecord& r, std::uint64_t journal_seq) {
  Persisted p;
  p.next_id = r.id + 1;
  p.downloads.push_back(r);
  p.journal_seq = journal_seq;
  return p;
}

LoadedState loaded(const fs::path& dir) {
  auto state = load_state(dir);
  EXPECT_TRUE(state.ok());
  return state.ok() ? std::move(state).value() : LoadedState{};
}

const DownloadRecord* find(const Persisted& p, std::uint64_t id) {
  for (const auto& r : p.downloads) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// A start applies only the journal's lines newer than what downloads.json says it holds. The
// first case is the finished download whose "connecting" line (no size yet) outlived the save of
// its completion: it must stay completed, not be fetched again under a numbered name.
TEST(StateJournal, AStartNeverTakesARecordBack) {
  const DownloadRecord completed = [] {
    DownloadRecord r = record(1, DownloadStatus::Completed, 9);
    r.size = 4096;
    return r;
  }();
  const DownloadRecord connecting = record(1, DownloadStatus::Connecting, 3);
  const DownloadRecord downloading = record(1, DownloadStatus::Downloading, 10);
  struct Case {
    const char* name;
    DownloadRecord in_file;
    std::uint64_t file_seq;  // 0: a downloads.json without the number
    std::vector<std::pair<std::optional<std::uint64_t>, JournalEntry>> lines;
    std::optional<DownloadStatus> expected;  // none: the download is gone
  };
  const std::vector<Case> cases = {
      {"an older line below the file's number", completed, 7, {{3, connecting}}, completed.status},
      {"an older line at the file's number", completed, 7, {{7, connecting}}, completed.status},
      {"a newer line above the file's number",
       connecting,
       7,
       {{8, downloading}},
       DownloadStatus::Downloading},
      {"of several lines the newest wins",
       connecting,
       2,
       {{3, downloading}, {4, completed}},
       DownloadStatus::Completed},
      {"a line of an older program, the file without a number",
       connecting,
       0,
       {{std::nullopt, downloading}},
       DownloadStatus::Downloading},
      {"a line of an older program, the file with a number",
       completed,
       7,
       {{std::nullopt, connecting}},
       completed.status},
      {"numbered lines, the file without a number",
       connecting,
       0,
       {{3, downloading}},
       DownloadStatus::Downloading},
      {"a removal above the number", connecting, 7, {{8, RemovedDownload{1}}}, std::nullopt},
      {"a removal at or below the number",
       completed,
       7,
       {{5, RemovedDownload{1}}},
       completed.status},
      {"a removal then the download again",
       connecting,
       7,
       {{8, RemovedDownload{1}}, {9, downloading}},
       DownloadStatus::Downloading},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.path() / kDownloadsFileName,
               serialize_persisted(one_download(c.in_file, c.file_seq)));
    std::string journal;
    for (const auto& [seq, entry] : c.lines) journal += line(seq, entry);
    write_file(dir.path() / kJournalFileName, journal);
    const LoadedState state = loaded(dir.path());
    const DownloadRecord* r = find(state.persisted, 1);
    ASSERT_EQ(r != nullptr, c.expected.has_value()) << c.name;
    if (r != nullptr) {
      EXPECT_EQ(r->status, *c.expected) << c.name;
    }
    // The number goes on from above everything on disk.
    std::uint64_t highest = c.file_seq;
    for (const auto& [seq, entry] : c.lines) highest = std::max(highest, seq.value_or(0));
    EXPECT_EQ(state.journal_seq, highest) << c.name;
  }
}

// A queue lists what its own last line (or downloads.json) says, whatever queue a record names: a
// record can name a queue that let it go (an edit of the queue leaves the record as it is), and a
// later line of that record must not put it back in the queue at the next start. Only a line of an
// older program, which journaled no queues, says by its record where the download belongs.
TEST(StateJournal, AQueueListsWhatItsOwnLinesSay) {
  const DownloadRecord in_night = [] {
    DownloadRecord r = record(1, DownloadStatus::Paused, 4);
    r.queue_id = 5;
    return r;
  }();
  const auto night = [](std::vector<std::uint64_t> items) {
    Queue q;
    q.id = 5;
    q.name = "Night";
    q.items = std::move(items);
    return q;
  };
  struct Case {
    const char* name;
    std::uint64_t file_seq;
    std::vector<std::pair<std::optional<std::uint64_t>, JournalEntry>> lines;
    std::vector<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"a record naming a queue that does not list it", 7, {{8, in_night}}, {}},
      {"the queue let it go, then its record changed",
       7,
       {{8, night({1})}, {9, night({})}, {10, in_night}},
       {}},
      {"the queue took it", 7, {{8, in_night}, {9, night({1})}}, {1}},
      {"a line of an older program", 0, {{std::nullopt, in_night}}, {1}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Persisted p = one_download(in_night, c.file_seq);
    p.queues.push_back(night({}));
    write_file(dir.path() / kDownloadsFileName, serialize_persisted(p));
    std::string journal;
    for (const auto& [seq, entry] : c.lines) journal += line(seq, entry);
    write_file(dir.path() / kJournalFileName, journal);
    const LoadedState state = loaded(dir.path());
    const auto queue = std::find_if(state.persisted.queues.begin(), state.persisted.queues.end(),
                                    [](const Queue& q) { return q.id == 5; });
    ASSERT_NE(queue, state.persisted.queues.end()) << c.name;
    EXPECT_EQ(queue->items, c.expected) << c.name;
    ASSERT_NE(find(state.persisted, 1), nullptr) << c.name;
    EXPECT_EQ(find(state.persisted, 1)->queue_id, std::optional<std::uint64_t>(5)) << c.name;
  }
}

// The data folder as a kill at this moment leaves it (the files are flushed as they are written).
fs::path crash_copy(const fs::path& data, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const char* name : {"downloads.json", "downloads.journal", "settings.json"}) {
    if (fs::is_regular_file(data / name)) fs::copy_file(data / name, to / name);
  }
  return to;
}

// The downloads of a test and the journal's source over them.
struct Model {
  std::mutex mutex;
  std::map<std::uint64_t, DownloadRecord> records;

  JournalSource source() {
    return [this](std::span<const JournalKey> keys) {
      std::lock_guard lock(mutex);
      std::vector<JournalEntry> out;
      for (const JournalKey& k : keys) {
        if (auto it = records.find(k.id); it != records.end()) {
          out.emplace_back(it->second);
        } else {
          out.emplace_back(RemovedDownload{k.id});
        }
      }
      return out;
    };
  }
  Persisted copy() {
    std::lock_guard lock(mutex);
    Persisted p;
    p.next_id = records.empty() ? 1 : records.rbegin()->first + 1;
    for (const auto& [id, r] : records) p.downloads.push_back(r);
    return p;
  }
  void set(DownloadRecord r) {
    std::lock_guard lock(mutex);
    records[r.id] = std::move(r);
  }
};

// A save writes the state as it copied it, and a download journaled after the save's mark but in
// a state older than that copy must not take it back: not in the moment between the save's file
// taking its place and the journal's emptying, nor after.
TEST(StateJournal, ASaveLeavesNoLineOlderThanItsFile) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  Model model;
  StateSaver saver(data);
  saver.set_journal_source(model.source());
  // Journaled as it claims its file, then finished; a second download journaled while the save
  // runs, then changed before the save copies it.
  model.set(record(1, DownloadStatus::Connecting, 1));
  model.set(record(2, DownloadStatus::Paused, 1));
  ASSERT_TRUE(saver.journal(std::vector{JournalKey::download(1)}).ok());
  model.set(record(1, DownloadStatus::Completed, 2));

  std::optional<LoadedState> between;
  saver.save(
      [&] {
        EXPECT_TRUE(saver.journal(std::vector{JournalKey::download(2)}).ok());
        model.set(record(2, DownloadStatus::Downloading, 2));
        return model.copy();
      },
      [&]() -> std::optional<Settings> {
        // downloads.json is in place, the journal not yet emptied.
        between = loaded(crash_copy(data, dir.path() / "between"));
        return std::nullopt;
      });
  ASSERT_TRUE(between);
  for (const auto& [when, state] :
       {std::pair{"between", *between}, std::pair{"after", loaded(data)}}) {
    ASSERT_NE(find(state.persisted, 1), nullptr) << when;
    ASSERT_NE(find(state.persisted, 2), nullptr) << when;
    EXPECT_EQ(find(state.persisted, 1)->status, DownloadStatus::Completed) << when;
    EXPECT_EQ(find(state.persisted, 2)->status, DownloadStatus::Downloading) << when;
  }
}

// Random interleavings of changes, journal appends and saves (appends also inside a save, before
// its copy), with the folder looked at as a kill would leave it before, inside and after each save:
// every download is at least as new as downloads.json there says, and as the last append or save
// that returned said.
TEST(StateJournal, NoInterleavingTakesARecordBack) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    std::mt19937 random(seed);
    const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    Model model;
    StateSaver saver(data);
    saver.set_journal_source(model.source());
    std::map<std::uint64_t, std::uint64_t> version, acked;
    for (std::uint64_t id = 1; id <= 4; ++id) {
      version[id] = 1;
      model.set(record(id, DownloadStatus::Paused, 1));
    }
    const auto bump = [&] {
      const std::uint64_t id = 1 + pick(4);
      model.set(record(id, DownloadStatus::Downloading, ++version[id]));
    };
    const auto append = [&] {
      const std::uint64_t id = 1 + pick(4);
      ASSERT_TRUE(saver.journal(std::vector{JournalKey::download(id)}).ok());
      acked[id] = version[id];
    };
    const auto either = [&] {
      if (pick(2) == 0) {
        append();
      } else {
        bump();
      }
    };
    int looks = 0;
    const auto look = [&](const char* when) {
      const LoadedState state = loaded(crash_copy(data, dir.path() / "look"));
      const Persisted in_file = load_downloads_file(dir.path() / "look" / kDownloadsFileName);
      for (const auto& [id, least] : acked) {
        const DownloadRecord* r = find(state.persisted, id);
        ASSERT_NE(r, nullptr) << "seed " << seed << ", " << when << ", download " << id;
        EXPECT_GE(r->downloaded, least) << "seed " << seed << ", " << when << ", download " << id;
        if (const DownloadRecord* f = find(in_file, id)) {
          EXPECT_GE(r->downloaded, f->downloaded)
              << "seed " << seed << ", " << when << ", download " << id << " taken back";
        }
      }
      ++looks;
    };
    for (int step = 0; step < 40; ++step) {
      switch (pick(3)) {
        case 0:
          bump();
          break;
        case 1:
          append();
          break;
        default: {
          look("before a save");
          Persisted copy;
          saver.save(
              [&] {
                for (unsigned i = pick(3); i > 0; --i) either();
                copy = model.copy();
                for (unsigned i = pick(3); i > 0; --i) either();
                return copy;
              },
              [&]() -> std::optional<Settings> {
                look("inside a save");
                return std::nullopt;
              });
          for (const auto& r : copy.downloads) acked[r.id] = std::max(acked[r.id], r.downloaded);
          look("after a save");
        }
      }
    }
    EXPECT_GT(looks, 0);
  }
}

// What stands at a state file's name and is not a regular file (a link to a file elsewhere, a
// pipe, a folder) is never followed, read or waited on: it is set aside with a log line, the name
// is taken as empty, and the next save writes a file of the program's own there.
TEST(OwnFiles, WhatIsNotARegularFileAtAnOwnNameIsSetAside) {
  struct Kind {
    const char* name;
    std::string_view text;  // as the log line says it
    std::function<void(const fs::path& at, const fs::path& elsewhere)> plant;
    std::function<bool(const fs::path&)> is;
  };
  const std::vector<Kind> kinds = {
      {"a link", file_texts::kLink,
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); },
       [](const fs::path& p) { return fs::is_symlink(p); }},
      {"a pipe", file_texts::kFifo,
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
      {"a folder", file_texts::kFolder,
       [](const fs::path& at, const fs::path&) { fs::create_directories(at / "inside"); },
       [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }},
  };
  const DownloadRecord planted = record(5, DownloadStatus::Downloading, 1);
  // What the thing elsewhere holds, read as each file: none of it may reach the state.
  const std::map<std::string, std::string> content = {
      {"settings.json", R"({"speed_limit_kib": 999})"},
      {"downloads.json", serialize_persisted(one_download(planted, 0))},
      {"downloads.journal", line(1, planted)},
  };
  for (const auto& [name, text] : content) {
    for (const Kind& kind : kinds) {
      TempDir dir;
      const fs::path data = dir.path() / "data";
      fs::create_directories(data);
      const fs::path elsewhere = dir.write("elsewhere", text);
      kind.plant(data / name, elsewhere);
      LogCapture logs;
      // A pipe that was opened and read would hang the start: it runs on a thread of its own.
      auto start = std::async(std::launch::async, [&] { return load_state(data); });
      ASSERT_EQ(start.wait_for(std::chrono::seconds(60)), std::future_status::ready)
          << name << " as " << kind.name;
      const auto state = start.get();
      ASSERT_TRUE(state.ok());
      EXPECT_EQ(state.value().settings.speed_limit_kib, Settings::defaults().speed_limit_kib);
      EXPECT_TRUE(state.value().persisted.downloads.empty()) << name << " as " << kind.name;

      std::vector<fs::path> aside;
      for (const auto& e : fs::directory_iterator(data)) {
        if (e.path().filename().string().starts_with(name + ".aside-")) aside.push_back(e.path());
      }
      ASSERT_EQ(aside.size(), 1u) << name << " as " << kind.name;
      EXPECT_TRUE(kind.is(aside[0])) << name << " as " << kind.name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(data / name))) << name << " as " << kind.name;
      EXPECT_TRUE(logs.contains("vyk_engine::fsutil",
                                fmt::format(fmt::runtime(file_texts::kSetAsideText),
                                            (data / name).string(), kind.text, aside[0].string())))
          << name << " as " << kind.name;
      EXPECT_EQ(read_file(elsewhere), text);

      // The program's own files take the name again.
      StateSaver saver(data);
      ASSERT_TRUE(saver.journal(JournalEntry(record(1, DownloadStatus::Paused))).ok());
      EXPECT_FALSE(saver.save([] { return Persisted{}; }, [] { return Settings{}; }).any());
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / name))) << name;
      EXPECT_EQ(read_file(elsewhere), text);
    }
  }
}

// Each line of a journal appended to by this test's process, by number.
std::vector<std::uint64_t> line_numbers(const fs::path& path) {
  std::vector<std::uint64_t> out;
  for (const JournalLine& l : read_journal(path).lines) out.push_back(l.seq);
  return out;
}

// A hard-linked copy of the data folder (cp -al, a common snapshot) keeps the journal it was
// taken with: appends and the emptying after a save go to the data folder's own file.
TEST(OwnFiles, AHardLinkedCopyKeepsItsJournal) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path backup = dir.path() / "backup";
  Model model;
  model.set(record(1, DownloadStatus::Paused, 1));
  model.set(record(2, DownloadStatus::Paused, 1));
  StateSaver saver(data);
  saver.set_journal_source(model.source());
  ASSERT_TRUE(saver.journal(std::vector{JournalKey::download(1)}).ok());
  fs::create_directories(backup);
  fs::create_hard_link(data / kJournalFileName, backup / kJournalFileName);
  const std::string taken = read_file(backup / kJournalFileName).value();

  ASSERT_TRUE(saver.journal(std::vector{JournalKey::download(2)}).ok());
  EXPECT_EQ(read_file(backup / kJournalFileName), taken);
  EXPECT_EQ(line_numbers(data / kJournalFileName), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(saver.save([&] { return model.copy(); }, [] { return std::nullopt; }).any());
  EXPECT_EQ(read_file(backup / kJournalFileName), taken);
  EXPECT_EQ(fs::file_size(data / kJournalFileName), 0u);
}

// A journal removed, or replaced by a pipe, while the program runs: the next append does not wait
// on the pipe (it is set aside) and begins a new journal with the state of everything the lost one
// held lines of, so nothing answered is lost.
TEST(OwnFiles, AJournalRemovedOrReplacedWhileRunningIsBegunAfresh) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"removed", [](const fs::path& p) { fs::remove(p); }},
      {"replaced by a pipe",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
      {"replaced by a link",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/dev/zero", p);
       }},
  };
  for (const auto& [what, replace] : cases) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    Model model;
    model.set(record(1, DownloadStatus::Paused, 1));
    model.set(record(2, DownloadStatus::Paused, 1));
    StateSaver saver(data);
    saver.set_journal_source(model.source());
    ASSERT_TRUE(saver.journal(std::vector{JournalKey::download(1)}).ok());
    replace(data / kJournalFileName);
    auto appended = std::async(std::launch::async, [&] {
      return saver.journal(std::vector{JournalKey::download(2)}).ok();
    });
    ASSERT_EQ(appended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << what;
    EXPECT_TRUE(appended.get()) << what;
    const LoadedState state = loaded(data);
    EXPECT_NE(find(state.persisted, 1), nullptr) << what;
    EXPECT_NE(find(state.persisted, 2), nullptr) << what;
  }
}

// A pipe at the journal's name never holds an append up, however much it writes (a pipe takes
// some 64 KiB before a write waits for a reader that never comes).
TEST(OwnFiles, AnAppendNeverWaitsOnAPipe) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  ASSERT_EQ(::mkfifo((data / kJournalFileName).c_str(), 0600), 0);
  StateSaver saver(data);
  DownloadRecord big = record(1, DownloadStatus::Paused);
  big.description = std::string(256 * 1024, 'd');
  auto appended = std::async(std::launch::async, [&] {
    return saver.journal(JournalEntry(big)).ok() && saver.journal(JournalEntry(big)).ok();
  });
  ASSERT_EQ(appended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(appended.get());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / kJournalFileName)));
  EXPECT_EQ(read_journal(data / kJournalFileName).lines.size(), 2u);
}

// A journal larger than any run writes between two saves is set aside like a damaged state file,
// without being read; downloads.json counts as before.
TEST(JournalBounds, AJournalLargerThanAnyRunWritesIsSetAside) {
  TempDir dir;
  write_file(dir.path() / kDownloadsFileName,
             serialize_persisted(one_download(record(1, DownloadStatus::Paused), 0)));
  {
    // Sparse: no disk space, and no time to write it.
    const int fd = ::open((dir.path() / kJournalFileName).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMostJournalBytes + 1)), 0);
    ::close(fd);
  }
  LogCapture logs;
  const LoadedState state = loaded(dir.path());
  EXPECT_EQ(state.persisted.downloads.size(), 1u);
  EXPECT_EQ(state.journal_bytes, 0u);
  EXPECT_FALSE(fs::exists(dir.path() / kJournalFileName));
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("downloads.journal.corrupt-"))
      aside.push_back(e.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(aside[0]), kMostJournalBytes + 1);
  EXPECT_TRUE(logs.contains("vyk_engine::fsutil", "ignoring corrupt " +
                                                      (dir.path() / kJournalFileName).string() +
                                                      ": file is larger than 256 MiB"));
  EXPECT_TRUE(logs.contains("vyk_engine::fsutil", "kept the corrupt file as " + aside[0]));
}

// A line longer than any record is passed over, and the lines around it count; lines that do not
// read are logged as the first few and a count, however many there are.
TEST(JournalBounds, OverlongAndBadLinesArePassedOverAndCounted) {
  TempDir dir;
  const fs::path path = dir.path() / kJournalFileName;
  std::string before = line(1, record(1, DownloadStatus::Paused));
  for (int i = 0; i < 1000; ++i) before += "not a line of the journal\n";
  write_file(path, before);
  {
    // The overlong line: zeros, sparse, then its end and one more good line.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(before.size() + kMostJournalLineBytes + 1)), 0);
    const std::string after = "\n" + line(2, record(2, DownloadStatus::Paused));
    ASSERT_EQ(::write(fd, after.data(), after.size()), static_cast<ssize_t>(after.size()));
    ::close(fd);
  }
  LogCapture logs;
  const JournalRead read = read_journal(path);
  ASSERT_EQ(read.lines.size(), 2u);
  EXPECT_EQ(read.last_seq, 2u);
  const auto messages = logs.messages("vyk_engine::fsutil");
  ASSERT_EQ(messages.size(), kLoggedBadLines + 1) << messages.back();
  EXPECT_EQ(messages[0].rfind(fmt::format("ignoring line 2 of {}: ", path.string()), 0), 0u)
      << messages[0];
  EXPECT_EQ(messages.back(), fmt::format("ignored {} more lines of {} that do not read",
                                         1000 + 1 - kLoggedBadLines, path.string()));
}

// The journal never holds what a start would pass over: an append past either bound is refused
// (the caller then saves downloads.json instead), and a save still empties a full journal.
TEST(JournalBounds, AnAppendPastTheBoundsIsRefused) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  // A journal near its bound (left by a run whose saves failed, say).
  fs::create_directories(data);
  {
    const int fd = ::open((data / kJournalFileName).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMostJournalBytes - 10)), 0);
    ::close(fd);
  }
  Model model;
  StateSaver saver(data);
  saver.set_journal_source(model.source());

  DownloadRecord huge = record(1, DownloadStatus::Paused);
  huge.description = std::string(kMostJournalLineBytes, 'd');
  EXPECT_EQ(saver.journal(JournalEntry(huge)).error().io_code(), std::errc::file_too_large);
  EXPECT_EQ(fs::file_size(data / kJournalFileName), kMostJournalBytes - 10);

  model.set(record(2, DownloadStatus::Paused));
  const auto full = saver.journal(std::vector{JournalKey::download(2)});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().text(), kJournalFullText);
  EXPECT_FALSE(saver.save([&] { return model.copy(); }, [] { return std::nullopt; }).any());
  EXPECT_EQ(fs::file_size(data / kJournalFileName), 0u);
  EXPECT_TRUE(saver.journal(std::vector{JournalKey::download(2)}).ok());
}

}  // namespace
}  // namespace vyk
