#pragma once
// One connection's buffered, positioned writer into the part file. Several connections write
// disjoint ranges of the same file through handles of their own; positioned writes (pwrite) mean
// no shared file offset and no lock between them.
//
// Three threads use a connection's writer. Its own worker writes, seeks and flushes, and may wait
// for the disk. The client's loop hands it the pieces of a poured body through `try_buffer`, which
// never waits: not for the disk, and not for the writer's lock while someone else holds it to
// write (the piece then goes back to libcurl, which keeps it and pauses the transfer). And the
// job writes out what the buffer holds before each sync of the file (`write_out`), so that a slow
// connection's bytes become durable without its own thread waking for them.
//
// Lock order: the writer's lock, then the segment plan's.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "engine/core/files.h"
#include "engine/core/result.h"

namespace vyk {

class PartWriter {
 public:
  PartWriter(FileHandle file, std::size_t capacity);

  // Where the next byte goes; unknown until the first seek.
  std::optional<std::uint64_t> position() const;
  // Moves the position; buffered bytes are written out first.
  Result<void> seek(std::uint64_t offset);
  // Appends at the position. Small chunks gather in the buffer; a large one goes straight to the
  // file once the buffer is written out.
  Result<void> write(std::span<const char> data);
  // Writes out the buffer.
  Result<void> flush();

  // Appends the first bytes of `piece` at the position, into the buffer alone, without waiting:
  // none while another thread holds the writer. Otherwise `keep(room)`, called with the writer
  // held and the buffer's room left, says how many bytes to take (at most `room`; 0 when the piece
  // does not fit); the answer is the room left after them.
  template <class Keep>
  std::optional<std::size_t> try_buffer(std::span<const char> piece, Keep keep) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return std::nullopt;
    const std::size_t room = capacity_ - length_;
    const std::size_t n = std::min({static_cast<std::size_t>(keep(room)), room, piece.size()});
    append_locked(piece.first(n));
    return room - n;
  }

  // What a write-out put into the file: bytes [first, end), and every byte the writer took before
  // them was in the file already.
  struct Written {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
  };
  // Writes out the buffer on behalf of its owner; none when it held nothing.
  Result<std::optional<Written>> write_out();

  std::size_t capacity() const { return capacity_; }

 private:
  void append_locked(std::span<const char> data);
  Result<void> flush_locked();

  mutable std::mutex mutex_;  // guards everything below, and the file's writes
  FileHandle file_;
  std::unique_ptr<char[]> buffer_;  // allocated at the first write that needs it
  const std::size_t capacity_;
  std::size_t length_ = 0;           // buffered bytes
  std::uint64_t buffer_offset_ = 0;  // file offset of the first buffered byte
  std::optional<std::uint64_t> position_;
};

}  // namespace vyk
