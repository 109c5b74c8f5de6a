/*
 * Tells whether a gzip, zlib or Brotli body reached the end its format marks, by decoding it and
 * dropping the output. Wire bytes enter through feed, which cuts them to the announced length or
 * strips the chunked framing, and feed_coded passes the rest to the decoder picked by follow. The
 * decoder sets ended_ at the end mark, while a failure sets broken_; verdict weighs both once the
 * transfer is over. All state carries over between calls, so pieces may split anywhere but must
 * come in wire order.
 */
#include "engine/transfer/coded_end.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>
#include <zlib.h>

namespace vyk {
namespace {

// Room for decoded bytes, which are thrown away.
constexpr std::size_t kScratchSize = 16 * 1024;

class ZlibEnd final : public CodedEnd {
 public:
  ZlibEnd(bool chunked, std::optional<std::uint64_t> length) : CodedEnd(chunked, length) {
    // 15 + 32: the largest window, and the gzip or zlib header told apart by the stream itself.
    ready_ = inflateInit2(&stream_, 15 + 32) == Z_OK;
  }
  ~ZlibEnd() override {
    if (ready_) inflateEnd(&stream_);
  }

 private:
  bool decode(std::span<const char> coded) override {
    // A decoder that failed to initialise reports failure here, which ends as Unknown and not as
    // CutOff.
    if (!ready_) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream_.avail_in = static_cast<uInt>(coded.size());
    while (stream_.avail_in > 0) {
      stream_.next_out = scratch_.data();
      stream_.avail_out = static_cast<uInt>(scratch_.size());
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return true;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      // Z_BUF_ERROR means no progress was made; with output room left, another turn would do the
      // same and the loop would never finish.
      if (rc == Z_BUF_ERROR && stream_.avail_out > 0) return false;
    }
    return true;
  }

  z_stream stream_{};
  bool ready_ = false;
  std::array<Bytef, kScratchSize> scratch_;
};

class BrotliEnd final : public CodedEnd {
 public:
  BrotliEnd(bool chunked, std::optional<std::uint64_t> length)
      : CodedEnd(chunked, length), state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliEnd() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }

 private:
  bool decode(std::span<const char> coded) override {
    if (!state_) return false;
    std::size_t in_left = coded.size();
    const auto* in = reinterpret_cast<const std::uint8_t*>(coded.data());
    // Each turn offers the whole scratch buffer again, so output larger than it is drained before
    // more input is asked for.
    for (;;) {
      std::size_t out_left = scratch_.size();
      std::uint8_t* out = scratch_.data();
      const auto rc =
          BrotliDecoderDecompressStream(state_, &in_left, &in, &out_left, &out, nullptr);
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return true;
      }
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
      if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return false;
    }
  }

  BrotliDecoderState* state_;
  std::array<std::uint8_t, kScratchSize> scratch_;
};

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::unique_ptr<CodedEnd> CodedEnd::follow(std::string_view coding, bool chunked,
                                           std::optional<std::uint64_t> length) {
  if (coding == "gzip" || coding == "x-gzip" || coding == "deflate")
    return std::make_unique<ZlibEnd>(chunked, length);
  if (coding == "br") return std::make_unique<BrotliEnd>(chunked, length);
  return nullptr;
}

CodedEnd::CodedEnd(bool chunked, std::optional<std::uint64_t> length)
    : chunked_(chunked), left_(chunked ? std::nullopt : length) {}

CodedEnd::~CodedEnd() = default;

void CodedEnd::feed(std::span<const char> wire) {
  if (left_) {
    // Bytes past the announced length are not the body's; libcurl drops them too.
    wire = wire.first(static_cast<std::size_t>(std::min<std::uint64_t>(*left_, wire.size())));
    *left_ -= wire.size();
  }
  if (!chunked_) {
    feed_coded(wire);
    return;
  }
  while (!wire.empty() && chunk_ != Chunk::Last) {
    if (chunk_ == Chunk::Data) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, wire.size()));
      // A chunk may span several calls: with chunk_left_ at 26 and 10 bytes at hand, 16 stay due
      // for the next one.
      feed_coded(wire.first(n));
      wire = wire.subspan(n);
      chunk_left_ -= n;
      if (chunk_left_ == 0) chunk_ = Chunk::DataEnd;
      continue;
    }
    const char c = wire.front();
    wire = wire.subspan(1);
    const bool line_end = c == '\n';
    switch (chunk_) {
      case Chunk::Size:
        if (const auto digit = hex_digit(c)) {
          // Another digit would shift the top four bits out, so the size no longer fits and the
          // stream counts as unreadable.
          if (chunk_left_ > (UINT64_MAX >> 4)) broken_ = true;
          // "1a" gives 1, then 26. The count starts from 0 for each size line, as Data is left
          // only once chunk_left_ is 0.
          chunk_left_ = (chunk_left_ << 4) | *digit;
          break;
        }
        chunk_ = Chunk::Extension;
        // The character that ends the digits may itself be the newline, so it must be looked at
        // again as part of the extension.
        [[fallthrough]];
      case Chunk::Extension:
        if (line_end) chunk_ = chunk_left_ > 0 ? Chunk::Data : Chunk::Last;
        break;
      case Chunk::DataEnd:
        if (line_end) chunk_ = Chunk::Size;
        break;
      case Chunk::Data:
      case Chunk::Last:
        break;
    }
  }
}

void CodedEnd::feed_coded(std::span<const char> coded) {
  // Nothing reaches the decoder after its end mark or a failure, so bytes trailing a finished
  // stream cannot spoil its verdict.
  if (coded.empty() || ended_ || broken_) return;
  any_ = true;
  if (!decode(coded)) broken_ = true;
}

CodedEnd::Verdict CodedEnd::verdict() const {
  // The end mark is checked first: framing that breaks after it leaves the body Whole.
  if (ended_) return Verdict::Whole;
  if (!any_ || broken_) return Verdict::Unknown;
  return Verdict::CutOff;
}

}  // namespace vyk
