#include "engine/hls/decrypt.h"

#include <algorithm>
#include <memory>

#include <openssl/evp.h>

namespace vyk {

Iv segment_iv(const MediaSegment& segment) {
  if (segment.key && segment.key->iv) return *segment.key->iv;
  Iv iv{};
  for (int i = 0; i < 8; ++i) {
    iv[15 - i] = static_cast<std::uint8_t>(segment.sequence >> (8 * i));
  }
  return iv;
}

namespace {

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

Result<void> decrypt_segment(std::vector<std::uint8_t>& data, const AesKey& key, const Iv& iv) {
  const std::size_t whole = data.size() / 16 * 16;
  if (whole == 0) return {};
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return EngineError::other("decryption failed: out of memory");
  // Padding is judged below, leniently; the library's own check would reject bad padding.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return EngineError::other("decryption failed");
  }
  // The library counts in int; the context carries the chaining from one call to the next.
  constexpr std::size_t kStep = std::size_t{1} << 30;
  for (std::size_t at = 0; at < whole; at += kStep) {
    const int len = static_cast<int>(std::min(kStep, whole - at));
    int out_len = 0;
    if (EVP_DecryptUpdate(ctx.get(), data.data() + at, &out_len, data.data() + at, len) != 1 ||
        out_len != len) {
      return EngineError::other("decryption failed");
    }
  }
  if (whole != data.size()) return {};  // a partial last block: nothing is cut
  const std::uint8_t p = data.back();
  if (p < 1 || p > 16) return {};
  for (std::size_t i = data.size() - p; i < data.size(); ++i) {
    if (data[i] != p) return {};
  }
  data.resize(data.size() - p);
  return {};
}

}  // namespace vyk
