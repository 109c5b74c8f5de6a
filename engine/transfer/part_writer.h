#pragma once
// One connection's buffered, positioned writer into the part file. Several connections write
// disjoint ranges of the same file through handles of their own; positioned writes (pwrite) mean
// no shared file offset and no lock between them.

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
