#pragma once
// The layout of a theme package (".vyk"). Integers are little-endian.
//
//   offset  size  field
//   0       8     magic: 0x89 "VYKT" 0x0D 0x0A 0x1A
//   8       1     format (1)
//   9       1     cost c of the key derivation, 0 to 20 (2^c SHA-256 rounds)
//   10      2     reserved; never interpreted, but signed and authenticated like the rest
//   12      24    XChaCha20 nonce, also the salt of the key derivation
//   36      4     body length d
//   40      d     ciphertext followed by its 16-byte Poly1305 tag
//   40+d    64    Ed25519 signature over bytes 0 .. 40+d-1
//
// The 40-byte header travels in the clear and is the associated data of the decryption. The
// plaintext is a run of records (type: 1 byte, length n: 4 bytes, n bytes of data) that fills it
// exactly: type 1 is the manifest (JSON), type 2 the style sheet (UTF-8), other types are skipped
// so later formats can add records that older readers pass over.
//
// This header is shared by the reader and by the packaging tool, which is not part of the program.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vyk::themes::format {

inline constexpr std::array<std::uint8_t, 8> kMagic = {0x89, 'V', 'Y', 'K', 'T', 0x0D, 0x0A, 0x1A};
inline constexpr std::uint8_t kFormat = 1;
inline constexpr std::uint8_t kMaxCost = 20;

inline constexpr std::size_t kFormatOffset = 8;
inline constexpr std::size_t kCostOffset = 9;
inline constexpr std::size_t kReservedOffset = 10;
inline constexpr std::size_t kNonceOffset = 12;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kBodyLengthOffset = 36;
inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kKeyMaterialSize = 32;
inline constexpr std::size_t kLabelSize = 20;

// The smallest file that can hold a header, a tag and a signature.
inline constexpr std::size_t kMinFileSize = kHeaderSize + kTagSize + kSignatureSize;
// A theme is a style sheet and a few texts; anything bigger is refused before any work is done.
inline constexpr std::size_t kMaxFileSize = 2 * 1024 * 1024;

inline constexpr std::size_t kRecordHeaderSize = 5;
inline constexpr std::uint8_t kManifestRecord = 1;
inline constexpr std::uint8_t kStyleSheetRecord = 2;

using Nonce = std::array<std::uint8_t, kNonceSize>;
using Key = std::array<std::uint8_t, kKeySize>;
using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using KeyMaterial = std::array<std::uint8_t, kKeyMaterialSize>;
using Label = std::array<std::uint8_t, kLabelSize>;

}  // namespace vyk::themes::format
