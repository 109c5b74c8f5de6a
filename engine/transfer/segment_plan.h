#pragma once
// The range table of one running HTTP download.
//
// The file is cut into byte ranges (slots); each is worked on by at most one connection at a
// time. A connection that needs work takes the first idle unfinished slot, or, when every slot is
// taken and the server allows ranges, splits the busiest slot in half (on a 64 KiB boundary, and
// never into pieces below the minimum segment) and takes the upper half; the owner of the split
// slot notices its lowered end and stops there. Slots are only ever appended, so an index names
// the same slot for the whole run.
//
// Three positions per slot: `pos` (next byte to receive), `flushed` (bytes handed out of the
// connection's write buffer to the file) and `durable` (bytes known to be on disk after a sync).
// start <= durable <= flushed-or-pos <= end; durable never passes what was flushed before the last
// sync, and it is the resume point after a restart. `flushed` moves when a connection flushes its
// writer between pieces, and when a sync first writes out what the connections' buffers hold: a
// write-out moves it only over bytes that join the slot's flushed bytes, so it never claims bytes
// another writer still holds.
//
// Durable offsets are only as good as the file: before a sync advances them, the plan checks that
// the part file's name still stands for the file written and that the file still reaches every
// byte written into it (a file of known size was given its full length before the first byte, so
// anything shorter lost bytes). A file cut short is never padded again: its table is no longer
// true.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/cancellation.h"
#include "engine/core/files.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"
#include "engine/transfer/http_client.h"
#include "engine/transfer/job_context.h"
#include "engine/transfer/part_writer.h"
#include "engine/transfer/request_context.h"

namespace vyk {

// The end of the one range of a file whose size is not known.
inline constexpr std::uint64_t kUnknownEnd = UINT64_MAX;

struct SegmentSlot {
  std::uint64_t flushed = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t pos = 0;
  std::uint64_t durable = 0;
  bool active = false;

  bool finished() const { return pos >= end; }
};

// A segment table read from a record is trusted only when it tiles [0, size) exactly: sorted,
// without overlap or gap, and start <= durable <= pos <= end in every segment.
bool segments_valid(const std::vector<Segment>& segments, std::uint64_t size);

class SegmentPlan {
 public:
  struct Config {
    RequestContext context;
    std::filesystem::path part_path;
    // The file the job made or took up at `part_path`; every connection writes into this one only.
    std::optional<FileIdentity> part_file;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    // The recorded file size (none while unknown).
    std::optional<std::uint64_t> size;
    // Its `cancel` is the plan's own token, a child of the download's: the job cancels it alone
    // when a worker fails.
    TransferParams transfer;
    std::uint64_t min_segment = 0;
    bool resumable = false;
  };

  // One slot per segment, in order, each from its `pos` (which the job has set to `durable`).
  SegmentPlan(Config config, const std::vector<Segment>& segments);

  // What the plan was made with; it never changes during the run.
  const Config& config() const { return config_; }
  // The configured minimum, raised to the plan's floor.
  std::uint64_t min_segment() const { return min_segment_; }

  // Gives up the caller's current slot (when given) and hands out the next one: an idle
  // unfinished slot, else the upper half of the busiest slot. None when there is no work.
  std::optional<std::size_t> next_segment(std::optional<std::size_t> current);
  // Writes out the writer's buffer; then every byte before the slot's `pos` is in the file.
  Result<void> flush_slot(PartWriter& writer, std::size_t index);
  // A connection's writer, whose buffer each sync writes out first for as long as it lives.
  void add_writer(std::weak_ptr<PartWriter> writer);
  // Writes out what the connections' buffers hold (a write that fails is left to the writer's
  // owner, who meets it at its next flush), flushes the file to disk through `file` and, when
  // `check_file` finds it whole, advances `durable` to what was flushed before.
  Result<void> sync_durable(FileHandle& file);
  // Whether the part file `file` (the job's own handle) is still whole: `part_path` stands for it
  // and it is at least as long as the file's size, or, while that is unknown, as every flushed
  // byte reaches. An `Io` error of `PartFileFault` `Replaced`, `Link` or `Shortened` otherwise.
  Result<void> check_file(const FileHandle& file) const;
  // Copies the table into the record's `segments` (sorted, finished durable neighbours merged) and
  // the progress into the record and the live counters.
  void publish(LockedRecord& record, LiveStats& stats);
  // Reads and clears the flag that the table changed in a way worth saving.
  bool take_dirty() { return dirty_.exchange(false); }

  // The worker's view of its slot.
  struct Range {
    std::uint64_t pos;
    std::uint64_t end;
  };
  Range range(std::size_t index) const;
  // Takes a received chunk of `length` bytes into the slot: the bytes that still belong to it
  // (none once it is finished) advance `pos`. Returns how many.
  std::uint64_t advance(std::size_t index, std::uint64_t length);
  // A body of unknown size ended at `end`: the slot ends there when its end was still unknown.
  // True when it did.
  bool close_unknown_end(std::size_t index, std::uint64_t end);
  // Whether any slot but `index` has received bytes.
  bool holds_data_besides(std::size_t index) const;
  // The connection let the slot go without finishing it.
  void release(std::size_t index);
  // A server without ranges sends the whole file again: the slot starts over from byte 0.
  void restart_from_zero(std::size_t index);

  std::vector<SegmentSlot> slots() const;

 private:
  Config config_;
  std::uint64_t min_segment_;
  // Taken after a writer's own lock, never before it.
  mutable std::mutex slots_mutex_;
  std::vector<SegmentSlot> slots_;                  // guarded by slots_mutex_
  std::vector<std::weak_ptr<PartWriter>> writers_;  // guarded by slots_mutex_
  std::atomic<bool> dirty_{false};
};

}  // namespace vyk
