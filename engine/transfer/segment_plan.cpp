/*
 * Shares one file's bytes out among connections and tracks how far each range is received, written
 * and synced. Recorded segments become slots; next_segment hands one to a worker, whose received
 * bytes advance pos. flush_slot and sync_durable raise flushed, and sync_durable then raises
 * durable from it. publish turns the slots back into record segments. The slots are shared under
 * slots_mutex_, which is let go around writer and file calls, so slots may change or be appended
 * in between.
 */
#include "engine/transfer/segment_plan.h"

#include <algorithm>

#include "engine/core/text.h"
#include "engine/transfer/fsutil.h"

namespace vyk {
namespace {

constexpr std::uint64_t kSplitAlignment = 64 * 1024;
// Even with a configured minimum of 0, a slot is split only while at least 128 KiB of it is left.
constexpr std::uint64_t kMinSegmentFloor = 64 * 1024;

}  // namespace

bool segments_valid(const std::vector<Segment>& segments, std::uint64_t size) {
  if (segments.empty()) return false;
  std::uint64_t expected_start = 0;
  for (const Segment& s : segments) {
    if (s.start != expected_start) return false;
    if (!(s.start <= s.durable && s.durable <= s.pos && s.pos <= s.end && s.end <= size))
      return false;
    expected_start = s.end;
  }
  // Catches a table that stops early: [0,100) and [100,250) pass for size 250 and fail for 300.
  return expected_start == size;
}

SegmentPlan::SegmentPlan(Config config, const std::vector<Segment>& segments)
    : config_(std::move(config)), min_segment_(std::max(config_.min_segment, kMinSegmentFloor)) {
  slots_.reserve(segments.size());
  for (const Segment& s : segments) {
    // No slot starts active, whatever the record said, or next_segment would pass over it as
    // taken.
    slots_.push_back(SegmentSlot{.flushed = s.pos,
                                 .start = s.start,
                                 .end = s.end,
                                 .pos = s.pos,
                                 .durable = s.durable,
                                 .active = false});
  }
}

std::optional<std::size_t> SegmentPlan::next_segment(std::optional<std::size_t> current) {
  std::lock_guard lock(slots_mutex_);
  // Given up before the search, so an unfinished slot can go straight back to its caller.
  if (current && *current < slots_.size()) slots_[*current].active = false;

  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].active && !slots_[i].finished()) {
      slots_[i].active = true;
      return i;
    }
  }
  if (!config_.resumable) return std::nullopt;

  // The busiest slot; on a tie the later one.
  std::optional<std::size_t> busiest;
  std::uint64_t most = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const SegmentSlot& s = slots_[i];
    if (!s.active || s.finished()) continue;
    const std::uint64_t remaining = s.end - s.pos;
    if (!busiest || remaining >= most) {
      busiest = i;
      most = remaining;
    }
  }
  if (!busiest || most < saturating_mul(min_segment_, 2)) return std::nullopt;

  SegmentSlot& victim = slots_[*busiest];
  // With pos 100000 and end 1100000, the middle 600000 rounds down to 589824, and the new slot
  // takes [589824, 1100000).
  std::uint64_t mid = (victim.pos + most / 2) / kSplitAlignment * kSplitAlignment;
  if (mid < victim.pos + 1) mid = victim.pos + 1;
  if (mid >= victim.end) return std::nullopt;
  const std::uint64_t old_end = victim.end;
  victim.end = mid;
  // push_back may move the slots in memory, so victim must not be used after it.
  slots_.push_back(SegmentSlot{
      .flushed = mid, .start = mid, .end = old_end, .pos = mid, .durable = mid, .active = true});
  dirty_.store(true);
  return slots_.size() - 1;
}

Result<void> SegmentPlan::flush_slot(PartWriter& writer, std::size_t index) {
  // Flushed before slots_mutex_ is taken: a writer calls advance with its own lock held, so the
  // opposite order could deadlock.
  VYK_TRY_VOID(writer.flush());
  std::lock_guard lock(slots_mutex_);
  // True only if pos has not moved since the flush, so the slot's own worker must call this, with
  // no pour running.
  slots_[index].flushed = slots_[index].pos;
  return {};
}

void SegmentPlan::add_writer(std::weak_ptr<PartWriter> writer) {
  std::lock_guard lock(slots_mutex_);
  std::erase_if(writers_, [](const auto& w) { return w.expired(); });
  writers_.push_back(std::move(writer));
}

Result<void> SegmentPlan::sync_durable(FileHandle& file) {
  std::vector<std::weak_ptr<PartWriter>> writers;
  {
    std::lock_guard lock(slots_mutex_);
    // Copied so that write_out runs without slots_mutex_, which comes after a writer's lock.
    writers = writers_;
  }
  for (const auto& weak : writers) {
    const auto writer = weak.lock();
    if (!writer) continue;
    const auto written = writer->write_out();
    if (!written.ok() || !*written) continue;
    const auto [first, end] = **written;
    std::lock_guard lock(slots_mutex_);
    // The slot whose flushed bytes these join: they begin inside it, at or before its flushed
    // end, so every byte of it up to theirs is in the file. (Bytes of a writer that has moved on
    // begin in another slot, or past this one's flushed end, and move nothing.)
    for (SegmentSlot& s : slots_) {
      // With start 0, flushed 100 and pos 300, written bytes 100 to 250 raise flushed to 250;
      // bytes 150 to 250 would leave a gap and change nothing.
      if (first < s.start || first > s.flushed || end <= s.flushed) continue;
      s.flushed = std::min(end, s.pos);
      break;
    }
  }

  std::vector<std::uint64_t> flushed;
  {
    std::lock_guard lock(slots_mutex_);
    flushed.reserve(slots_.size());
    // Noted before the sync: bytes flushed while it runs may not be on disk when it returns, so
    // they wait for the next one.
    for (const SegmentSlot& s : slots_) flushed.push_back(s.flushed);
  }
  VYK_TRY_VOID(file.sync());
  VYK_TRY_VOID(check_file(file));
  std::lock_guard lock(slots_mutex_);
  bool changed = false;
  // Splits may have appended slots since the snapshot; the old indexes still fit, and the new
  // slots are left to a later sync.
  for (std::size_t i = 0; i < flushed.size(); ++i) {
    SegmentSlot& s = slots_[i];
    // If the slot went back to 0 during the sync, a noted 500 is cut to pos 0 and durable stays
    // put.
    const std::uint64_t candidate = std::max(s.start, std::min(s.pos, flushed[i]));
    if (s.durable < candidate) {
      s.durable = candidate;
      changed = true;
    }
  }
  if (changed) dirty_.store(true);
  return {};
}

Result<void> SegmentPlan::check_file(const FileHandle& file) const {
  if (config_.part_file) VYK_TRY_VOID(check_part_file_name(config_.part_path, *config_.part_file));
  // What was flushed is read before the length: a byte flushed is in the file already, so a
  // length read afterwards reaches it unless something cut the file.
  std::uint64_t reached = 0;
  if (config_.size && *config_.size != kUnknownEnd) {
    reached = *config_.size;
  } else {
    std::lock_guard lock(slots_mutex_);
    for (const SegmentSlot& s : slots_) {
      // A slot split off at 500 with nothing written proves no file length, so its start must not
      // count.
      if (s.flushed > s.start) reached = std::max(reached, s.flushed);
    }
  }
  const PathEntry entry = VYK_TRY(file.entry());
  if (entry.size < reached) return part_file_shortened(config_.part_path, entry.size, reached);
  return {};
}

void SegmentPlan::publish(LockedRecord& record, LiveStats& stats) {
  std::vector<Segment> segments;
  std::uint64_t downloaded = 0;
  {
    const bool cancelled = config_.transfer.cancel.is_cancelled();
    std::lock_guard lock(slots_mutex_);
    segments.reserve(slots_.size());
    for (const SegmentSlot& s : slots_) {
      segments.push_back(Segment{.start = s.start,
                                 .end = s.end,
                                 .pos = s.pos,
                                 .durable = s.durable,
                                 .active = s.active && !s.finished() && !cancelled});
      downloaded = saturating_add(downloaded, std::min(s.pos, s.end) - s.start);
    }
  }
  stats.downloaded.store(downloaded);

  // Split-off slots sit at the end of the table, while the merge below needs neighbours in byte
  // order.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& a, const Segment& b) { return a.start < b.start; });
  std::vector<Segment> merged;
  merged.reserve(segments.size());
  for (const Segment& s : segments) {
    if (!merged.empty()) {
      Segment& prev = merged.back();
      // A segment has one durable offset, so only a fully synced one may absorb the next: [0,100)
      // and [100,300) with pos 150, durable 120 become [0,300) with the same pos and durable.
      if (prev.pos >= prev.end && prev.durable >= prev.end && s.start == prev.end) {
        prev.end = s.end;
        prev.pos = s.pos;
        prev.durable = s.durable;
        prev.active = s.active;
        continue;
      }
    }
    merged.push_back(s);
  }

  // Taken after slots_mutex_ is released, so the two locks are never nested here.
  std::lock_guard lock(record.mutex);
  record.record.downloaded = downloaded;
  record.record.segments = std::move(merged);
}

SegmentPlan::Range SegmentPlan::range(std::size_t index) const {
  std::lock_guard lock(slots_mutex_);
  // A split may lower end right after this returns; advance tests it again.
  return Range{slots_[index].pos, slots_[index].end};
}

std::uint64_t SegmentPlan::advance(std::size_t index, std::uint64_t length) {
  std::lock_guard lock(slots_mutex_);
  SegmentSlot& s = slots_[index];
  // With pos 90 and end 100, a 25-byte chunk yields 10. The first test keeps the subtraction from
  // wrapping.
  const std::uint64_t taken = s.pos >= s.end ? 0 : std::min(length, s.end - s.pos);
  s.pos += taken;
  return taken;
}

bool SegmentPlan::close_unknown_end(std::size_t index, std::uint64_t end) {
  std::lock_guard lock(slots_mutex_);
  SegmentSlot& s = slots_[index];
  if (s.end != kUnknownEnd) return false;
  // Never below pos, which would break pos <= end.
  s.end = std::max(end, s.pos);
  return true;
}

bool SegmentPlan::holds_data_besides(std::size_t index) const {
  std::lock_guard lock(slots_mutex_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    // Bytes from an earlier run count too, since pos starts from the record.
    if (i != index && slots_[i].pos > slots_[i].start) return true;
  }
  return false;
}

void SegmentPlan::release(std::size_t index) {
  std::lock_guard lock(slots_mutex_);
  slots_[index].active = false;
}

void SegmentPlan::restart_from_zero(std::size_t index) {
  std::lock_guard lock(slots_mutex_);
  SegmentSlot& s = slots_[index];
  // start is left alone, so this suits only a slot that begins at 0. durable drops as well,
  // because the old bytes are about to be overwritten.
  s.pos = s.durable = s.flushed = 0;
  dirty_.store(true);
}

std::vector<SegmentSlot> SegmentPlan::slots() const {
  std::lock_guard lock(slots_mutex_);
  return slots_;
}

}  // namespace vyk
