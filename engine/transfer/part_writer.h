#pragma once
// One connection's buffered, positioned writer into the part file. Several connections write
// disjoint ranges of the same file through handles of their own; positioned writes (pwrite) mean
// no shared file offset and no lock between them.
//
// `buffer` never touches the file, so the client's loop thread can hand a piece in without waiting
// for the disk; `write`, `seek` and `flush` may wait for it and belong to the connection's own
// thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/core/files.h"
#include "engine/core/result.h"

namespace vyk {

class PartWriter {
 public:
  PartWriter(FileHandle file, std::size_t capacity);

  // Where the next byte goes; unknown until the first seek.
  std::optional<std::uint64_t> position() const { return position_; }
  // Moves the position; buffered bytes are written out first.
  Result<void> seek(std::uint64_t offset);
  // Appends at the position. Small chunks gather in the buffer; a large one goes straight to the
  // file once the buffer is written out.
  Result<void> write(std::span<const char> data);
  // Appends at the position into the buffer alone: false, with nothing taken, when `data` does not
  // fit into what is left of it (`room`).
  bool buffer(std::span<const char> data);
  std::size_t room() const { return capacity_ - length_; }
  std::size_t capacity() const { return capacity_; }
  // Writes out the buffer.
  Result<void> flush();

 private:
  FileHandle file_;
  std::unique_ptr<char[]> buffer_;  // allocated at the first write that needs it
  std::size_t capacity_;
  std::size_t length_ = 0;           // buffered bytes
  std::uint64_t buffer_offset_ = 0;  // file offset of the first buffered byte
  std::optional<std::uint64_t> position_;
};

}  // namespace vyk
