/*
 * Compresses a whole body in one call for tests, choosing zlib or Brotli by the coding's name; any
 * other name throws. Both routes first allocate the library's worst-case size, then cut the string
 * down to what was written.
 */
#include "tests/support/content_coding.h"

#include <stdexcept>

#include <brotli/encode.h>
#include <zlib.h>

namespace vyk::test {
namespace {

// zlib's window bits: 15 for the zlib format, 15 + 16 for gzip.
std::string zlib_encode(std::string_view data, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound covers the worst case for these settings, so one Z_FINISH call can take all the
  // input and end the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // total_out is read before deflateEnd, and the state is freed before rc is checked, so the throw
  // does not leak it.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::string encode_content(std::string_view data, std::string_view coding) {
  if (coding == "gzip") return zlib_encode(data, 15 + 16);
  if (coding == "deflate") return zlib_encode(data, 15);
  if (coding == "br") {
    // size goes in as the capacity of out and comes back as the number of bytes written.
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
      throw std::runtime_error("BrotliEncoderCompress failed");
    out.resize(size);
    return out;
  }
  throw std::runtime_error("unknown coding " + std::string(coding));
}

}  // namespace vyk::test
