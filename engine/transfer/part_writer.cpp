#include "engine/transfer/part_writer.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyk {
namespace {

constexpr std::size_t kDirectWrite = 64 * 1024;

// Copies a piece into the buffer with stores that go around the processor's caches. The buffer is
// written out a second later at the soonest, and with hundreds of connections (each adding a
// piece of 16 KiB now and then) its lines have left the caches by then anyway: an ordinary copy
// first reads every line of the buffer it is about to overwrite, and pushes out of the caches
// what other work still uses. Twenty downloads of 16 connections spent about a tenth of the
// engine's time in this copy.
void copy_past_caches(char* to, const char* from, std::size_t n) {
#if defined(__SSE2__)
  constexpr std::size_t kLine = 64;
  if (n >= 4 * kLine) {
    const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16;
    std::memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
    for (; n >= kLine; n -= kLine, to += kLine, from += kLine) {
      const auto* src = reinterpret_cast<const __m128i*>(from);
      auto* dst = reinterpret_cast<__m128i*>(to);
      const __m128i a = _mm_loadu_si128(src);
      const __m128i b = _mm_loadu_si128(src + 1);
      const __m128i c = _mm_loadu_si128(src + 2);
      const __m128i d = _mm_loadu_si128(src + 3);
      _mm_stream_si128(dst, a);
      _mm_stream_si128(dst + 1, b);
      _mm_stream_si128(dst + 2, c);
      _mm_stream_si128(dst + 3, d);
    }
    // Such stores are not ordered with later ones: the buffer must be whole before another
    // thread (or the system call) reads it.
    _mm_sfence();
  }
#endif
  std::memcpy(to, from, n);
}

}  // namespace

PartWriter::PartWriter(FileHandle file, std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {}

std::optional<std::uint64_t> PartWriter::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

Result<void> PartWriter::seek(std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  VYK_TRY_VOID(flush_locked());
  position_ = offset;
  buffer_offset_ = offset;
  return {};
}

Result<void> PartWriter::write(std::span<const char> data) {
  if (data.empty()) return {};
  std::lock_guard lock(mutex_);
  // A large chunk goes straight to the file, after what the buffer holds: copying it into the
  // buffer first would only cost time, and memory that stays with the connection (every page of
  // the buffer once touched).
  const bool direct = data.size() >= kDirectWrite || data.size() >= capacity_;
  if (direct || length_ + data.size() > capacity_) VYK_TRY_VOID(flush_locked());
  if (direct) {
    VYK_TRY_VOID(file_.write_all_at(data, *position_));
    *position_ += data.size();
    buffer_offset_ = *position_;
    return {};
  }
  append_locked(data);
  return {};
}

Result<void> PartWriter::flush() {
  std::lock_guard lock(mutex_);
  return flush_locked();
}

Result<std::optional<PartWriter::Written>> PartWriter::write_out() {
  std::lock_guard lock(mutex_);
  if (length_ == 0) return std::optional<Written>();
  const Written written{.first = buffer_offset_, .end = buffer_offset_ + length_};
  VYK_TRY_VOID(flush_locked());
  return std::optional<Written>(written);
}

void PartWriter::append_locked(std::span<const char> data) {
  if (data.empty()) return;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  if (length_ == 0) buffer_offset_ = *position_;
  copy_past_caches(buffer_.get() + length_, data.data(), data.size());
  length_ += data.size();
  *position_ += data.size();
}

Result<void> PartWriter::flush_locked() {
  if (length_ == 0) return {};
  VYK_TRY_VOID(file_.write_all_at(std::span<const char>(buffer_.get(), length_), buffer_offset_));
  buffer_offset_ += length_;
  length_ = 0;
  return {};
}

}  // namespace vyk
