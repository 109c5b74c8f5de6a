#include "engine/hls/decrypt.h"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>

#include "engine/hls/hls_texts.h"

namespace vyk {

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::string_view kDecryptFailed = "decryption failed";

// The length of valid PKCS#7 padding at the end of `block`, else 0.
std::size_t padding_of(const std::array<std::uint8_t, kBlock>& block) {
  const std::uint8_t p = block.back();
  if (p < 1 || p > kBlock) return 0;
  for (std::size_t i = kBlock - p; i < kBlock; ++i) {
    if (block[i] != p) return 0;
  }
  return p;
}

}  // namespace

Iv segment_iv(const MediaSegment& segment) {
  if (segment.key && segment.key->iv) return *segment.key->iv;
  Iv iv{};
  for (int i = 0; i < 8; ++i) {
    iv[15 - i] = static_cast<std::uint8_t>(segment.sequence >> (8 * i));
  }
  return iv;
}

void SegmentDecryptor::CtxDeleter::operator()(evp_cipher_ctx_st* ctx) const {
  EVP_CIPHER_CTX_free(ctx);
}

Result<SegmentDecryptor> SegmentDecryptor::create(const AesKey& key, const Iv& iv) {
  std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return EngineError::other("decryption failed: out of memory");
  // Padding is judged here, leniently; the library's own check would reject bad padding.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return EngineError::other(std::string(kDecryptFailed));
  }
  return SegmentDecryptor(std::move(ctx));
}

Result<void> SegmentDecryptor::decrypt_blocks(const std::uint8_t* in, std::size_t length,
                                              std::uint8_t* out) {
  // The library counts in int; the context carries the chaining from one call to the next.
  constexpr std::size_t kStep = std::size_t{1} << 30;
  for (std::size_t at = 0; at < length; at += kStep) {
    const int len = static_cast<int>(std::min(kStep, length - at));
    int out_len = 0;
    if (EVP_DecryptUpdate(ctx_.get(), out + at, &out_len, in + at, len) != 1 || out_len != len) {
      return EngineError::other(std::string(kDecryptFailed));
    }
  }
  return {};
}

Result<void> SegmentDecryptor::update(std::span<const std::uint8_t> data,
                                      const DecryptedSink& out) {
  // First complete the block a previous chunk began.
  if (partial_length_ > 0) {
    const std::size_t take = std::min(kBlock - partial_length_, data.size());
    if (take == 0) return {};
    std::memcpy(partial_.data() + partial_length_, data.data(), take);
    partial_length_ += take;
    data = data.subspan(take);
    if (partial_length_ < kBlock) return {};
    std::array<std::uint8_t, kBlock> plain{};
    VYK_TRY_VOID(decrypt_blocks(partial_.data(), kBlock, plain.data()));
    partial_length_ = 0;
    if (held_full_) VYK_TRY_VOID(out(held_));
    held_ = plain;
    held_full_ = true;
  }
  const std::size_t whole = data.size() / kBlock * kBlock;
  if (whole > 0) {
    // The held block, then this chunk's blocks; all but the new last block go on.
    scratch_.resize(kBlock + whole);
    std::memcpy(scratch_.data(), held_.data(), kBlock);
    VYK_TRY_VOID(decrypt_blocks(data.data(), whole, scratch_.data() + kBlock));
    const std::size_t from = held_full_ ? 0 : kBlock;
    if (whole > from) {
      VYK_TRY_VOID(out(std::span<const std::uint8_t>(scratch_.data() + from, whole - from)));
    }
    std::memcpy(held_.data(), scratch_.data() + whole, kBlock);
    held_full_ = true;
  }
  // An empty span may have no storage at all: copying nothing from it is still undefined.
  const std::size_t rest = data.size() - whole;
  if (rest > 0) std::memcpy(partial_.data(), data.data() + whole, rest);
  partial_length_ = rest;
  return {};
}

Result<void> SegmentDecryptor::finish(const DecryptedSink& out) {
  if (partial_length_ == 0) {
    // Whole blocks only: the last one may carry padding.
    if (!held_full_) return {};
    held_full_ = false;
    const std::size_t padding = padding_of(held_);
    // Whole blocks end in padding: without it, the key (or the piece) is not the right one.
    if (padding == 0) return EngineError::other(std::string(hls_texts::kWrongKey));
    const std::size_t keep = kBlock - padding;
    if (keep == 0) return {};
    return out(std::span<const std::uint8_t>(held_.data(), keep));
  }
  // A partial last block is left as received, and nothing is cut.
  if (held_full_) VYK_TRY_VOID(out(held_));
  held_full_ = false;
  const std::size_t tail = std::exchange(partial_length_, 0);
  return out(std::span<const std::uint8_t>(partial_.data(), tail));
}

Result<void> decrypt_segment(std::vector<std::uint8_t>& data, const AesKey& key, const Iv& iv) {
  SegmentDecryptor decryptor = VYK_TRY(SegmentDecryptor::create(key, iv));
  std::vector<std::uint8_t> plain;
  plain.reserve(data.size());
  const DecryptedSink append = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
    plain.insert(plain.end(), bytes.begin(), bytes.end());
    return {};
  };
  VYK_TRY_VOID(decryptor.update(data, append));
  VYK_TRY_VOID(decryptor.finish(append));
  data = std::move(plain);
  return {};
}

}  // namespace vyk
