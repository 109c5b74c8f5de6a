#pragma once
// Whether a body the server compressed came to the end its own format marks. libcurl 7.88 hands on
// what a gzip or Brotli stream decoded to and ends the transfer as complete when the stream stops
// early, whether the server cut it or the connection closed with no length to tell; a download
// would then complete with part of the file. This follows the body as it came over the wire
// (chunked framing taken off) through a decoder of its own whose output is dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace vyk {

class CodedEnd {
 public:
  enum class Verdict { Whole, CutOff, Unknown };

  // For an answer whose body is `coding` (one coding, lower case), `chunked` or limited to
  // `length` bytes; none for a coding it does not follow.
  static std::unique_ptr<CodedEnd> follow(std::string_view coding, bool chunked,
                                          std::optional<std::uint64_t> length);
  virtual ~CodedEnd();

  // Bytes of the body as read from the connection.
  void feed(std::span<const char> wire);
  // After the transfer ended. A body with no byte at all is no stream to judge, and neither is one
  // the decoder here could not read (libcurl, which did, is then trusted).
  Verdict verdict() const;

 protected:
  CodedEnd(bool chunked, std::optional<std::uint64_t> length);
  // Decodes a piece of the coded stream; false once the stream failed to decode.
  virtual bool decode(std::span<const char> coded) = 0;
  bool ended_ = false;

 private:
  void feed_coded(std::span<const char> coded);

  enum class Chunk { Size, Extension, Data, DataEnd, Last };
  bool chunked_;
  std::optional<std::uint64_t> left_;  // bytes still to come of a body of known length
  Chunk chunk_ = Chunk::Size;
  std::uint64_t chunk_left_ = 0;
  bool any_ = false;
  bool broken_ = false;
};

}  // namespace vyk
