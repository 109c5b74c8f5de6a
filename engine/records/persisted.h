#pragma once
// The root of downloads.json: every download and queue and the next download number.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "engine/core/files.h"
#include "engine/core/json_fwd.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"
#include "engine/records/queue.h"

namespace vyk {

struct Persisted {
  // The id the next added download receives.
  std::uint64_t next_id = 0;
  // Ascending by id.
  std::vector<DownloadRecord> downloads;
  // In the manager's queue order.
  std::vector<Queue> queues;
  // The number of the last journal line (downloads.journal) whose state the file holds: a start
  // applies only the lines numbered above it. 0 in a file written before lines were numbered (a
  // start then applies every line) and while the journal never had a line; written after the
  // queues, and only when above 0.
  std::uint64_t journal_seq = 0;

  bool operator==(const Persisted&) const = default;
};

void write_json(json::Writer& w, const Persisted& p);
// downloads.json as written: pretty, two-space indentation, no final line feed.
std::string serialize_persisted(const Persisted& p);

// Writes downloads.json again and again, to the very text serialize_persisted gives, with little
// work and memory however long the history. A download unchanged since the last save is not
// written out of memory at all: its text is copied from the file that save wrote, where it stands
// (by the kernel, copy_file_range; nothing of it is read into the process). Whether it changed is
// told by a digest of the record (a SipHash, under a key made at random for the process, of its
// values in the writer's binary Digest form), kept with the place of its text. A long history so
// costs some 50 bytes a download, and a save while one download runs a digest of each download
// and the writing of the running one.
//
// The last file is used only while it is as that save left it (the same file, size and times):
// anything else (a failed save, an edit in place) makes the next save write every text afresh.
//
// One save at a time: begin; each download with add, whose slot (when it asks for one) then gets
// the source of its record (text_from); the queues; write_to the new file; then written or
// not_written. Sources are called during write_to: the text is that of the record as it then
// stands, a later state than the one added, which is as good (its digest goes with its text).
class PersistedText {
 public:
  // A download whose text is to be written afresh.
  using Slot = std::size_t;
  // Calls its argument with the record (under the record's lock, when it has one).
  using RecordSource = std::function<void(const std::function<void(const DownloadRecord&)>&)>;

  void begin(std::uint64_t next_id);
  // The next download, in ascending id order. Digests the record; a slot when its text must be
  // written (new, changed, or no usable last file).
  std::optional<Slot> add(const DownloadRecord& record);
  void text_from(Slot slot, RecordSource source);
  // add, with a copy of the record as its source.
  void add_copy(const DownloadRecord& record);
  void set_queues(std::vector<Queue> queues);
  // The journal_seq the file carries (Persisted::journal_seq).
  void set_journal_seq(std::uint64_t seq) { journal_seq_ = seq; }
  // Writes the whole file into `out`, from its current position.
  Result<void> write_to(FileHandle& out);
  // After the adds and set_queues: whether write_to would write the very bytes of the file the
  // last one wrote, and that file still stands at `target` as it was left. Then kept() ends the
  // round in place of write_to.
  bool unchanged(const std::filesystem::path& target) const;
  void kept();
  // After write_to: the file is in place, and `file` reads it; or it is not.
  void written(FileHandle file);
  void not_written();
  // The bytes of the last write_to.
  std::uint64_t size() const { return size_; }

 private:
  using Digest = std::array<unsigned char, 16>;
  struct Entry {
    std::uint64_t id = 0;
    Digest digest{};
    // Where its text stands in the last file, when `kept`.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t round = 0;
    bool kept = false;
  };
  // What the last file looked like when it was written.
  struct FileMark {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileMark&) const;
  };
  class Output;
  static std::optional<FileMark> mark_of(const FileHandle& file);
  Digest digest_of(const DownloadRecord& record);
  void forget_file();

  std::vector<Entry> entries_;                               // ascending id
  std::size_t cursor_ = 0;                                   // where the next add looks
  std::vector<std::pair<std::size_t, RecordSource>> slots_;  // entry index and source
  std::string digest_buffer_;
  std::uint64_t round_ = 0;
  std::uint64_t next_id_ = 0;
  std::vector<Queue> queues_;
  std::uint64_t journal_seq_ = 0;
  // What the last file holds around the downloads.
  std::uint64_t written_next_id_ = 0;
  std::vector<Queue> written_queues_;
  std::uint64_t written_journal_seq_ = 0;
  FileHandle last_file_;
  FileMark last_mark_;
  std::uint64_t size_ = 0;
};

// Reads downloads.json. A long file in the form the program writes is read in parallel, each
// download on its own; anything else, and any file that does not read, goes through the strict
// reader of the whole text, whose message names the first fault. All three keys are required.
Result<void, json::Error> read_json(const json::Value& v, Persisted& out);
Result<Persisted, json::Error> read_persisted(std::string_view text);

}  // namespace vyk
