#include "engine/transfer/part_writer.h"

#include <cstring>

namespace vyk {
namespace {

constexpr std::size_t kDirectWrite = 64 * 1024;

}  // namespace

PartWriter::PartWriter(FileHandle file, std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {}

Result<void> PartWriter::seek(std::uint64_t offset) {
  VYK_TRY_VOID(flush());
  position_ = offset;
  buffer_offset_ = offset;
  return {};
}

Result<void> PartWriter::write(std::span<const char> data) {
  if (data.empty()) return {};
  // A large chunk goes straight to the file, after what the buffer holds: copying it into the
  // buffer first would only cost time, and memory that stays with the connection (every page of
  // the buffer once touched).
  const bool direct = data.size() >= kDirectWrite || data.size() >= capacity_;
  if (direct || length_ + data.size() > capacity_) VYK_TRY_VOID(flush());
  if (direct) {
    VYK_TRY_VOID(file_.write_all_at(data, *position_));
    *position_ += data.size();
    buffer_offset_ = *position_;
    return {};
  }
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  if (length_ == 0) buffer_offset_ = *position_;
  std::memcpy(buffer_.get() + length_, data.data(), data.size());
  length_ += data.size();
  *position_ += data.size();
  return {};
}

Result<void> PartWriter::flush() {
  if (length_ == 0) return {};
  VYK_TRY_VOID(file_.write_all_at(std::span<const char>(buffer_.get(), length_), buffer_offset_));
  buffer_offset_ += length_;
  length_ = 0;
  return {};
}

}  // namespace vyk
