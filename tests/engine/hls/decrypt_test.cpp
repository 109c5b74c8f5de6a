#include "engine/hls/decrypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>

namespace vyk {
namespace {

std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <class A>
A array_of(std::string_view h) {
  A a{};
  const auto bytes = hex(h);
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return a;
}

const AesKey kKey = array_of<AesKey>("2b7e151628aed2a6abf7158809cf4f3c");
const Iv kIv = array_of<Iv>("000102030405060708090a0b0c0d0e0f");

// Encrypts whole blocks without padding, as a stream packager would after padding itself.
std::vector<std::uint8_t> encrypt(std::vector<std::uint8_t> plain, const AesKey& key,
                                  const Iv& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<std::uint8_t> out(plain.size());
  int len = 0;
  EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(DecryptSegment, NistCbcVector) {
  // NIST SP 800-38A, F.2.2 CBC-AES128.Decrypt.
  auto data =
      hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
          "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  // The vector has no padding: a block of it follows, chained to the vector's last block.
  Iv last{};
  std::copy(data.end() - 16, data.end(), last.begin());
  const auto padding = encrypt(std::vector<std::uint8_t>(16, 16), kKey, last);
  data.insert(data.end(), padding.begin(), padding.end());
  ASSERT_TRUE(decrypt_segment(data, kKey, kIv).ok());
  EXPECT_EQ(data, hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"));
}

TEST(DecryptSegment, PaddingRules) {
  auto tail = [](std::vector<std::uint8_t> end) {
    std::vector<std::uint8_t> plain(32 - end.size(), 0xAB);
    plain.insert(plain.end(), end.begin(), end.end());
    return plain;
  };
  // Whole blocks must end in valid padding: without it the key is not the piece's (or the piece
  // is damaged), and the piece fails rather than become noise in the file.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> plain;
    std::optional<std::size_t> length;  // none: refused
  } cases[] = {
      {"a full block of 16", tail(std::vector<std::uint8_t>(16, 16)), 16},
      {"one byte 1", tail({1}), 31},
      {"three bytes 2", tail({2, 2, 2}), 30},
      {"byte 0", tail({0}), std::nullopt},
      {"byte 17", tail({17}), std::nullopt},
      {"3 3 2 3", tail({3, 3, 2, 3}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = encrypt(c.plain, kKey, kIv);
    auto done = decrypt_segment(data, kKey, kIv);
    if (!c.length) {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().to_string(),
                "the key does not decrypt the video (a wrong key, or a damaged piece)");
      continue;
    }
    ASSERT_TRUE(done.ok());
    ASSERT_EQ(data.size(), *c.length);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), c.plain.begin()));
  }
}

// Encrypted with one key, decrypted with another: refused, whatever the length of the piece.
TEST(DecryptSegment, WrongKeyIsRefused) {
  AesKey other = kKey;
  other[0] ^= 1;
  for (std::size_t length : {0u, 1u, 15u, 16u, 100u, 4096u}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> plain(length, 0x47);
    const std::uint8_t pad = static_cast<std::uint8_t>(16 - length % 16);
    plain.insert(plain.end(), pad, pad);
    auto data = encrypt(plain, kKey, kIv);
    auto right = data;
    ASSERT_TRUE(decrypt_segment(right, kKey, kIv).ok());
    EXPECT_EQ(right.size(), length);
    auto done = decrypt_segment(data, other, kIv);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind(), EngineError::Kind::Other);
  }
}

// Nothing to decrypt is no work at all: an empty piece stays empty, and an empty chunk after a
// partial block changes nothing (neither copies from the empty buffer, which may have no storage;
// the undefined behaviour sanitizer catches such a copy).
TEST(DecryptSegment, EmptyBuffers) {
  std::vector<std::uint8_t> empty;
  ASSERT_TRUE(decrypt_segment(empty, kKey, kIv).ok());
  EXPECT_TRUE(empty.empty());

  auto decryptor = SegmentDecryptor::create(kKey, kIv);
  ASSERT_TRUE(decryptor.ok());
  std::vector<std::uint8_t> out;
  const DecryptedSink sink = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  };
  const std::vector<std::uint8_t> three = {1, 2, 3};
  ASSERT_TRUE(decryptor->update(three, sink).ok());
  ASSERT_TRUE(decryptor->update(std::span<const std::uint8_t>(), sink).ok());
  ASSERT_TRUE(decryptor->finish(sink).ok());
  EXPECT_EQ(out, three);
}

TEST(DecryptSegment, ShortAndPartialBlocks) {
  std::vector<std::uint8_t> short_data(15, 0x42);
  ASSERT_TRUE(decrypt_segment(short_data, kKey, kIv).ok());
  EXPECT_EQ(short_data, std::vector<std::uint8_t>(15, 0x42));

  // 40 bytes: two blocks decrypted, the last 8 bytes left as received, nothing cut even though
  // the received tail ends in a byte that would look like padding.
  std::vector<std::uint8_t> plain(32, 0x11);
  auto data = encrypt(plain, kKey, kIv);
  const std::vector<std::uint8_t> rest = {9, 9, 9, 9, 9, 9, 9, 1};
  data.insert(data.end(), rest.begin(), rest.end());
  ASSERT_TRUE(decrypt_segment(data, kKey, kIv).ok());
  ASSERT_EQ(data.size(), 40u);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), data.begin()));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + 32));
}

// A piece decrypted as it arrives, in chunks of every size that splits blocks differently, gives
// the bytes the whole piece gives: padding is cut only at the real end, and a partial last block
// stays as received whichever chunk brings it.
TEST(SegmentDecryptor, ChunksGiveWhatTheWholePieceGives) {
  auto padded = [](std::size_t length, std::uint8_t pad) {
    std::vector<std::uint8_t> plain(length);
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
    plain.insert(plain.end(), pad, pad);
    return plain;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> cipher;
  } cases[] = {
      {"nothing", {}},
      {"15 bytes", std::vector<std::uint8_t>(15, 0x42)},
      {"one block, all padding", encrypt(padded(0, 16), kKey, kIv)},
      {"many blocks, padding 5", encrypt(padded(155, 5), kKey, kIv)},
      {"many blocks, no valid padding", encrypt(padded(160, 0), kKey, kIv)},
      {"many blocks and a partial one",
       [] {
         auto c = encrypt(std::vector<std::uint8_t>(96, 0x11), kKey, kIv);
         c.insert(c.end(), {1, 2, 3, 4, 5, 6, 7, 1});
         return c;
       }()},
  };
  for (const auto& c : cases) {
    auto whole = c.cipher;
    const bool whole_ok = decrypt_segment(whole, kKey, kIv).ok();
    for (const std::size_t chunk : {1, 5, 15, 16, 17, 31, 32, 33, 64, 1000}) {
      auto decryptor = SegmentDecryptor::create(kKey, kIv);
      ASSERT_TRUE(decryptor.ok());
      std::vector<std::uint8_t> out;
      const DecryptedSink sink = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
      };
      for (std::size_t at = 0; at < c.cipher.size(); at += chunk) {
        const std::size_t n = std::min(chunk, c.cipher.size() - at);
        ASSERT_TRUE(decryptor->update(std::span(c.cipher).subspan(at, n), sink).ok());
      }
      const bool chunked_ok = decryptor->finish(sink).ok();
      EXPECT_EQ(chunked_ok, whole_ok) << c.name << ", chunks of " << chunk;
      if (whole_ok) {
        EXPECT_EQ(out, whole) << c.name << ", chunks of " << chunk;
      }
    }
  }
}

// The sink's failure (a full disk) ends the decryption with it.
TEST(SegmentDecryptor, SinkFailureIsTheResult) {
  auto decryptor = SegmentDecryptor::create(kKey, kIv);
  ASSERT_TRUE(decryptor.ok());
  const DecryptedSink full = [](std::span<const std::uint8_t>) -> Result<void> {
    return EngineError::io_from_errno(ENOSPC);
  };
  const auto cipher = encrypt(std::vector<std::uint8_t>(64, 1), kKey, kIv);
  auto r = decryptor->update(cipher, full);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().io_code(), std::errc::no_space_on_device);
}

TEST(SegmentIv, ExplicitOrFromSequence) {
  MediaSegment s;
  s.sequence = 258;
  s.key = std::make_shared<const SegmentKey>(SegmentKey{"http://h.test/k", std::nullopt});
  Iv expected{};
  expected[14] = 1;
  expected[15] = 2;
  EXPECT_EQ(segment_iv(s), expected);

  s.sequence = 0x0102030405060708u;
  Iv big{};
  for (int i = 0; i < 8; ++i) big[8 + i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(segment_iv(s), big);

  Iv one{};
  one[15] = 1;
  s.key = std::make_shared<const SegmentKey>(SegmentKey{"http://h.test/k", one});
  EXPECT_EQ(segment_iv(s), one);
}

}  // namespace
}  // namespace vyk
