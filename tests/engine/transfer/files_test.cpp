// The file steps: finalizing under a free name, moving and renaming, removing a download's files,
// free space.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/transfer/finalize.h"
#include "engine/transfer/fsutil.h"
#include "platform/disk_space.h"
#include "tests/support/temp_dir.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Exercises the steps that put a finished download in place, on real files in temporary folders.
// finalize writes a part file and a matching record, runs finalize_download and returns the
// changed record with the result, so a test can check both against the disk. The later tests call
// the renaming, moving, removing and disk-space functions directly. Many of them plant links or
// foreign files first and then check that these are still as they were.
struct Finalized {
  DownloadRecord record;
  Result<void> result;
};

// A complete part file of `content` for `name` in `dir`, finalized.
Finalized finalize(const TempDir& dir, const std::string& name, const std::string& content,
                   std::optional<std::uint64_t> size) {
  JobContext context;
  context.record = std::make_shared<LockedRecord>();
  DownloadRecord& r = context.record->record;
  r.file_name = name;
  r.save_dir = dir.path().string();
  r.size = size;
  r.downloaded = content.size();
  r.status = DownloadStatus::Downloading;
  // One segment received to its end, so the record describes a complete download whatever `size`
  // says.
  r.segments = {Segment{.start = 0, .end = content.size(), .pos = content.size()}};
  // The path is built from file_name and save_dir, so both must be set before this line.
  const auto part = part_file_path(r);
  test::write_file(part, content);
  auto result = finalize_download(context, part);
  // The record is copied after finalize_download has run, so it shows the final name, size and
  // status.
  return {context.record->record, std::move(result)};
}

TEST(FinalizeDownload, TakesTheFirstFreeName) {
  // Numbers start at 2 and go in front of the last extension only, so archive.tar.gz becomes
  // "archive.tar (2).gz". A leading dot does not start an extension, which puts the number for
  // .bashrc at the end. An empty name falls back to "download".
  struct Case {
    const char* name;
    std::vector<const char*> taken;
    const char* final_name;
  } cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (2).pdf"},
      {"report.pdf", {"report.pdf", "report (2).pdf"}, "report (3).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {".bashrc", {".bashrc"}, ".bashrc (2)"},
      {"README", {"README"}, "README (2)"},
      {"", {}, "download"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const char* t : c.taken) dir.write(t, "old");
    // 11 is the length of "new content", so the file is neither short nor cut.
    const auto out = finalize(dir, c.name, "new content", 11);
    ASSERT_TRUE(out.result.ok()) << c.name;
    EXPECT_EQ(out.record.file_name, c.final_name) << c.name;
    EXPECT_EQ(read_file(dir.path() / c.final_name), "new content");
    for (const char* t : c.taken) EXPECT_EQ(read_file(dir.path() / t), "old");
    EXPECT_FALSE(fs::exists(dir.path() / (std::string(c.name) + ".vykpart")));
  }
}

// A folder at the name blocks it like a file; the search goes on to the next number.
TEST(FinalizeDownload, AFolderCountsAsTaken) {
  TempDir dir;
  fs::create_directories(dir.path() / "data.bin");
  const auto out = finalize(dir, "data.bin", "abc", 3);
  ASSERT_TRUE(out.result.ok());
  EXPECT_EQ(out.record.file_name, "data (2).bin");
}

TEST(FinalizeDownload, FixesLengthAndRecord) {
  TempDir dir;
  // Unknown size: the bytes received become the size.
  auto unknown = finalize(dir, "u.bin", "12345", std::nullopt);
  ASSERT_TRUE(unknown.result.ok());
  EXPECT_EQ(unknown.record.size, 5u);
  // The largest value also means that the size is unknown. Taken literally, it would make the five
  // bytes a shortened file and the step would fail.
  auto marker = finalize(dir, "m.bin", "12345", UINT64_MAX);
  ASSERT_TRUE(marker.result.ok());
  EXPECT_EQ(marker.record.size, 5u);
  // A preallocated file keeps its recorded length, a longer one is cut.
  auto exact = finalize(dir, "e.bin", std::string(1000, 'x'), 1000);
  ASSERT_TRUE(exact.result.ok());
  EXPECT_EQ(fs::file_size(dir.path() / "e.bin"), 1000u);
  // 1000 bytes on disk against a recorded 600: the surplus is cut and the size in the record
  // holds.
  auto cut = finalize(dir, "c.bin", std::string(1000, 'x'), 600);
  ASSERT_TRUE(cut.result.ok());
  EXPECT_EQ(fs::file_size(dir.path() / "c.bin"), 600u);
  EXPECT_EQ(exact.record.status, DownloadStatus::Completed);
  // A completed download keeps no segments, as nothing is left to resume.
  EXPECT_TRUE(exact.record.segments.empty());
  EXPECT_EQ(exact.record.downloaded, 1000u);
}

// No part file is written here, so the step fails before it can mark the record as completed.
TEST(FinalizeDownload, AMissingPartFileIsAnIoErrorAndChangesNothing) {
  TempDir dir;
  JobContext context;
  context.record = std::make_shared<LockedRecord>();
  context.record->record.file_name = "x.bin";
  context.record->record.save_dir = dir.path().string();
  context.record->record.size = 10;
  const auto result = finalize_download(context, dir.path() / "x.bin.vykpart");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(EngineError::Kind::Io));
  EXPECT_NE(context.record->record.status, DownloadStatus::Completed);
}

// The finishing step gives the file its length by cutting only: a file shorter than the size lost
// bytes, and lengthening it would finish the download with zeros in their place.
TEST(FinalizeDownload, NeverExtendsAShortFile) {
  struct Case {
    const char* name;
    // Also becomes the record's downloaded count, because finalize takes both from the content it
    // is given.
    std::size_t on_disk;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"empty", 0, 1000},
      {"one byte short", 999, 1000},
      {"half", 500, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto out = finalize(dir, "s.bin", std::string(c.on_disk, 'x'), c.size);
    ASSERT_FALSE(out.result.ok());
    // part_file_fault reads the cause out of the error, so code can tell a shortened file from a
    // link or a replaced one without comparing message texts.
    EXPECT_EQ(part_file_fault(out.result.error()), PartFileFault::Shortened);
    EXPECT_EQ(out.result.error().to_string(),
              fmt::format("disk: {} was shortened while the download ran ({} of {} bytes left); "
                          "the download starts over when started again",
                          (dir.path() / "s.bin.vykpart").string(), c.on_disk, *c.size));
    // A failed step leaves the part file at its own name and length.
    EXPECT_EQ(fs::file_size(dir.path() / "s.bin.vykpart"), c.on_disk);
    EXPECT_FALSE(fs::exists(dir.path() / "s.bin"));
    EXPECT_NE(out.record.status, DownloadStatus::Completed);
  }
}

// Only the file the job wrote takes the final name: a link or another file put at the part file's
// name is not moved there, and what a link points to is never touched.
TEST(FinalizeDownload, OnlyTheFileTheJobWroteTakesTheFinalName) {
  enum class At { Link, OtherFile };
  struct Case {
    const char* name;
    At at;
    // A link is refused even if the job does not know which file it wrote. A regular file put in
    // its place can be told apart only by comparing identities, so there is no such row without
    // one.
    bool job_knows_its_file;
    PartFileFault fault;
  } cases[] = {
      {"a link, written file known", At::Link, true, PartFileFault::Link},
      {"a link, written file not known", At::Link, false, PartFileFault::Link},
      {"another file", At::OtherFile, true, PartFileFault::Replaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    JobContext context;
    context.record = std::make_shared<LockedRecord>();
    DownloadRecord& r = context.record->record;
    r.file_name = "small.bin";
    r.save_dir = dir.path().string();
    r.size = 5;
    r.downloaded = 5;
    r.segments = {Segment{.start = 0, .end = 5, .pos = 5, .durable = 5}};
    const auto part = part_file_path(r);
    test::write_file(part, "bytes");
    // Taken while the job's own file is still at the part name; after the rename below, the path
    // would lead to something else.
    const FileIdentity written = look_at(part).identity;
    // Moved and not deleted: while the file lives, its inode number stays in use and cannot be
    // given to the file created in its place.
    fs::rename(part, dir.path() / "aside");
    const auto outside = dir.write("outside/secret", "not the download");
    if (c.at == At::Link) fs::create_symlink(outside, part);
    // Five bytes, just like "bytes", so the length cannot give the exchange away.
    if (c.at == At::OtherFile) test::write_file(part, "other");
    const auto result = finalize_download(
        context, part, c.job_knows_its_file ? std::optional(written) : std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(part_file_fault(result.error()), c.fault) << result.error().to_string();
    // symlink_status looks at the name itself. Plain exists would follow a link and miss one that
    // points nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "small.bin")));
    EXPECT_EQ(read_file(outside), "not the download");
    if (c.at == At::Link) {
      EXPECT_TRUE(fs::is_symlink(part));
    } else {
      EXPECT_EQ(read_file(part), "other");
    }
    EXPECT_NE(context.record->record.status, DownloadStatus::Completed);
  }
}

TEST(RenameNoReplace, NeverReplacesAnExistingTarget) {
  TempDir dir;
  const auto from = dir.write("from", "new");
  const auto to = dir.write("to", "existing");
  // A plain POSIX rename would replace the target without a word. Here the caller gets file_exists
  // with both files unchanged and can try another name.
  const auto result = rename_no_replace(from, to);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().io_code(), std::errc::file_exists);
  EXPECT_EQ(read_file(to), "existing");
  EXPECT_EQ(read_file(from), "new");
  ASSERT_TRUE(rename_no_replace(from, dir.path() / "free").ok());
  EXPECT_EQ(read_file(dir.path() / "free"), "new");
}

TEST(MoveFile, RenamesOrCopiesAcrossVolumes) {
  TempDir here;
  const auto source = here.write("a.bin", "payload");
  const auto same_volume = here.path() / "sub" / "b.bin";
  fs::create_directories(same_volume.parent_path());
  // The target already exists, and move_file is expected to replace it, unlike rename_no_replace.
  here.write("sub/b.bin", "replaced");
  ASSERT_TRUE(move_file(source, same_volume).ok());
  EXPECT_EQ(read_file(same_volume), "payload");
  EXPECT_FALSE(fs::exists(source));

  // /dev/shm is another file system than the temporary folder on most machines.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // mkdtemp writes the chosen name over the six X's, so it needs a string it can change, and the
  // path is read from it afterwards.
  std::string pattern = "/dev/shm/vyk-move-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path other = pattern;
  // A rename cannot cross file systems, so this move has to copy the bytes and then delete the
  // source.
  ASSERT_TRUE(move_file(same_volume, other / "c.bin").ok());
  EXPECT_EQ(read_file(other / "c.bin"), "payload");
  EXPECT_FALSE(fs::exists(same_volume));
  // No temporary sibling is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
  fs::remove_all(other);
}

TEST(MoveFile, AFailedCopyLeavesNoPartialTarget) {
  TempDir dir;
  // A folder cannot be renamed over a file, nor copied like one.
  fs::create_directories(dir.path() / "folder");
  dir.write("folder/inside", "x");
  const auto target = dir.write("target.bin", "kept");
  // The failure must leave both sides complete: the old target, the folder with its content, and
  // no half-made copy in the target's folder.
  const auto result = move_file(dir.path() / "folder", target);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_TRUE(fs::exists(dir.path() / "folder" / "inside"));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vykmove")) << entry.path();
}

// A move across volumes killed midway leaves its hidden copy in the target folder. The next move
// into that folder removes such copies of the program's own; one that a running move holds (it
// keeps its copy locked), another user's, a link or a folder by that pattern, and other names
// stay.
TEST(MoveFile, CopiesLeftByKilledMovesGoBeforeTheNextMove) {
  TempDir dir;
  const fs::path to = dir.path() / "to";
  fs::create_directories(to);
  const auto outside = dir.write("outside.bin", "not a copy");
  // The pattern is ".vykmove-" and six characters. "short" has five and "vykmove-AbC123" lacks the
  // dot, so both stay. An empty leftover goes just like a filled one.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool goes;
  };
  // Declared outside the row's function so that the handle, and the lock with it, lasts until the
  // end of the test. Closing it would release the lock and make the copy look abandoned.
  std::optional<FileHandle> running;
  const Case cases[] = {
      {".vykmove-AbC123", [](const fs::path& p) { test::write_file(p, std::string(4096, 'c')); },
       true},
      {".vykmove-000000", [](const fs::path& p) { test::write_file(p, ""); }, true},
      {".vykmove-Run123",
       [&](const fs::path& p) {
         test::write_file(p, "being copied");
         running = FileHandle::open(p, O_RDWR).value();
         // flock locks belong to the open file, not to the process, so this one also holds against
         // the move made later by this same test.
         ASSERT_EQ(::flock(running->fd(), LOCK_EX), 0);
       },
       false},
      {".vykmove-Their1",
       [](const fs::path& p) {
         test::write_file(p, "another user's");
         // Giving a file to another user normally needs root. Where it fails, the file is removed,
         // and the checking loop skips the row.
         if (::chown(p.c_str(), 65534, 65534) != 0) fs::remove(p);
       },
       false},
      {".vykmove-Link12", [&](const fs::path& p) { fs::create_symlink(outside, p); }, false},
      {".vykmove-Fold12", [](const fs::path& p) { fs::create_directories(p / "x"); }, false},
      {".vykmove-short", [](const fs::path& p) { test::write_file(p, "x"); }, false},
      {"vykmove-AbC123", [](const fs::path& p) { test::write_file(p, "x"); }, false},
      {"notes.txt", [](const fs::path& p) { test::write_file(p, "x"); }, false},
  };
  for (const Case& c : cases) c.make(to / c.name);
  const auto from = dir.write("a.bin", "payload");
  // Source and target are on one volume, so the old copies have to be cleared even when the move
  // itself needs no copy.
  ASSERT_TRUE(move_file(from, to / "a.bin").ok());
  EXPECT_EQ(read_file(to / "a.bin"), "payload");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == std::string(".vykmove-Their1") && !fs::exists(to / c.name)) continue;
    // Looks at the name without following it, so that the planted link is judged as a link.
    EXPECT_EQ(!fs::exists(fs::symlink_status(to / c.name)), c.goes);
  }
  EXPECT_EQ(read_file(outside), "not a copy");
}

TEST(RemoveDownloadFiles, RemovesTemporaryFilesAndTheFinalOneOnlyWhenAsked) {
  TempDir dir;
  DownloadRecord r;
  r.save_dir = dir.path().string();
  r.file_name = "f.bin";
  r.status = DownloadStatus::Paused;
  r.segments = {Segment{.start = 0, .end = 4}};
  dir.write("f.bin", "final");
  dir.write("f.bin.vykpart", "part");
  dir.write("f.bin.vykparts/0.ts", "piece");
  // An empty function means that nobody is asked about other downloads, and the part file and the
  // parts folder are taken as this download's own.
  remove_download_files(r, false, {});
  EXPECT_FALSE(fs::exists(dir.path() / "f.bin.vykpart"));
  EXPECT_FALSE(fs::exists(dir.path() / "f.bin.vykparts"));
  EXPECT_TRUE(fs::exists(dir.path() / "f.bin"));
  remove_download_files(r, true, {});
  EXPECT_TRUE(fs::exists(dir.path() / "f.bin"));  // only a completed download's file goes
  // The final file goes now because the status has changed; the call before asked for the same and
  // left it.
  r.status = DownloadStatus::Completed;
  r.segments.clear();
  r.finished_file = stamp_of(look_at(dir.path() / "f.bin"));
  EXPECT_EQ(remove_download_files(r, true, {}), std::nullopt);
  EXPECT_FALSE(fs::exists(dir.path() / "f.bin"));
}

// Removing a download's files takes only what is its own, and never follows a link: a link goes,
// what it points to stays.
TEST(RemoveDownloadFiles, TakesOnlyItsOwnFilesAndNeverFollowsALink) {
  enum class At { File, Link };
  struct Case {
    const char* name;
    // Answered through the callback below. A part file whose name another download holds must
    // stay, even when it is a link.
    bool owns_part_file;  // no other download holds its part file's name
    At at_part;
    At at_final;
    bool part_goes, final_goes;
  } cases[] = {
      {"its own part file", true, At::File, At::File, true, true},
      {"another's file at its part file's name", false, At::File, At::File, false, true},
      {"a link at its part file's name", true, At::Link, At::File, true, true},
      {"a link at its part file's name, not its own", false, At::Link, At::File, false, true},
      {"a link at its finished file's name", true, At::File, At::Link, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto outside = dir.write("outside/secret", "not the download");
    DownloadRecord r;
    r.save_dir = (dir.path() / "dl").string();
    r.file_name = "f.bin";
    r.status = DownloadStatus::Paused;
    // Gives the same answer for any name. In the rows where it reports a holder the finished file
    // still goes, so this answer protects the part file but not a completed download's own file.
    const HeldElsewhere held = [&](const std::string&, const std::string&) {
      return !c.owns_part_file;
    };
    const auto part = part_file_path(r), final_path = final_file_path(r);
    fs::create_directories(r.save_dir);
    if (c.at_part == At::File) test::write_file(part, "part");
    if (c.at_part == At::Link) fs::create_symlink(outside, part);
    remove_download_files(r, true, held);
    // symlink_status is needed here: exists would follow the link to the outside file and report
    // it as present or absent by its target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(part)), c.part_goes);

    // The same download once completed, removed with its finished file.
    r.status = DownloadStatus::Completed;
    r.segments.clear();
    if (c.at_final == At::File) test::write_file(final_path, "final");
    if (c.at_final == At::Link) fs::create_symlink(outside, final_path);
    // Taken after the file or link has been put there, so the stamp describes what the removal
    // will find.
    r.finished_file = stamp_of(look_at(final_path));
    remove_download_files(r, true, held);
    EXPECT_EQ(!fs::exists(fs::symlink_status(final_path)), c.final_goes);
    // Checked after both removals, so neither the part name nor the final name may lead to a
    // deletion through a link.
    EXPECT_EQ(read_file(outside), "not the download");
  }
}

// The suffix is added and does not replace the extension, so a.zip and a.tar in one folder keep
// separate temporary files.
TEST(TemporaryPaths, AppendTheSuffixToTheWholeName) {
  DownloadRecord r;
  r.save_dir = "/downloads";
  r.file_name = "a.zip";
  EXPECT_EQ(part_file_path(r), fs::path("/downloads/a.zip.vykpart"));
  EXPECT_EQ(parts_dir_path(r), fs::path("/downloads/a.zip.vykparts"));
}

TEST(DiskSpaceFor, AnswersForTheNearestExistingFolder) {
  TempDir dir;
  const auto here = platform::disk_space_for(dir.path());
  // Three levels that do not exist yet, as with a download whose folder is still to be created;
  // the answer has to come from dir.
  const auto deeper = platform::disk_space_for(dir.path() / "not" / "yet" / "file.bin");
  ASSERT_TRUE(here && deeper);
  EXPECT_GT(here->total, 0u);
  EXPECT_LE(here->free, here->total);
  // Compares the totals only, since other programs can change the free space between the two
  // calls.
  EXPECT_EQ(deeper->total, here->total);
}

}  // namespace
}  // namespace vyk
