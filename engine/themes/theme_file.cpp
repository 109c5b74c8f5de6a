/*
 * Turns package bytes into a theme layer by layer: parse_theme_file checks the fixed header,
 * signature_holds checks everything before the trailing signature, the nonce and cost give a key,
 * decryption opens the body, read_records splits the plaintext into manifest and style sheet, and
 * validate_theme has the last word. Each layer relies on the bounds set by the ones before it, so
 * the order of the steps matters. A failure returns at once as a ThemeError, and no half-read
 * theme gets out.
 */
#include "engine/themes/theme_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "engine/themes/theme_format.h"
#include "engine/themes/theme_keys.h"
#include "engine/themes/validate.h"
#include "engine/core/text.h"

namespace vyk::themes {
namespace {

// Each byte is widened before its shift: a bare uint8_t would promote to int, where a top byte of
// 0x80 or more shifted by 24 reaches the sign bit. The bytes 10 01 00 00 (hex) give 272.
std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The lossy decoder changes exactly the ill-formed sequences, so unchanged text was valid.
bool is_valid_utf8(std::string_view text) {
  return utf8_lossy(text) == text;
}

bool ensure_sodium() {
  // Runs once even when threads race here, and a failure is remembered, not retried. sodium_init
  // returns 1 when the library was already set up, which counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Wipes the key when it goes out of scope, however the reader returns.
struct WipedKey {
  format::Key key{};
  WipedKey() = default;
  WipedKey(const WipedKey&) = delete;
  WipedKey& operator=(const WipedKey&) = delete;
  ~WipedKey() { sodium_memzero(key.data(), key.size()); }
};

bool signature_holds(std::span<const std::uint8_t> signed_bytes,
                     std::span<const std::uint8_t> signature) {
  const auto key = theme_signing_key();
  if (!key) return false;
  // libsodium's verification is the strict one: S below the group order, no small-order R, and
  // no small-order or non-canonical key.
  return crypto_sign_ed25519_verify_detached(signature.data(), signed_bytes.data(),
                                             signed_bytes.size(), key->data()) == 0;
}

// Walks the plaintext's records.
Result<Theme, ThemeError> read_records(std::span<const std::uint8_t> plain) {
  if (plain.empty()) return ThemeError::damaged();
  std::optional<Manifest> manifest;
  std::string css;
  std::size_t at = 0;
  while (at < plain.size()) {
    const std::size_t left = plain.size() - at;
    if (left < format::kRecordHeaderSize) return ThemeError::damaged();
    const std::uint8_t type = plain[at];
    const std::uint64_t n = read_le32(plain.data() + at + 1);
    // The header test above keeps this subtraction from wrapping. With 12 bytes left, a length of
    // 7 fits and 8 is damaged.
    if (left - format::kRecordHeaderSize < n) return ThemeError::damaged();
    const std::string_view data(
        reinterpret_cast<const char*>(plain.data()) + at + format::kRecordHeaderSize, n);
    if (type == format::kManifestRecord) {
      auto read = read_manifest(data);
      if (!read.ok()) return ThemeError::invalid(std::move(read).error());
      manifest = std::move(read).value();
    } else if (type == format::kStyleSheetRecord) {
      if (!is_valid_utf8(data)) return ThemeError::damaged();
      css.assign(data);
    }
    at += format::kRecordHeaderSize + n;
  }
  if (!manifest) return ThemeError::damaged();
  return Theme{std::move(*manifest), std::move(css)};
}

}  // namespace

Result<Theme, ThemeError> parse_theme_file(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  // The minimum is 40 + 16 + 64 = 120 bytes, so the magic comparison and the fixed-offset reads
  // below stay inside the buffer.
  if (size < format::kMinFileSize ||
      !std::equal(format::kMagic.begin(), format::kMagic.end(), bytes.begin())) {
    return ThemeError::not_theme();
  }
  if (size > format::kMaxFileSize) return ThemeError::invalid("file is too large");
  const std::uint8_t version = bytes[format::kFormatOffset];
  if (version != format::kFormat) return ThemeError::newer_format(version);
  const std::uint8_t cost = bytes[format::kCostOffset];
  if (cost > format::kMaxCost) return ThemeError::damaged();
  // Held in 64 bits so the sum below cannot wrap; a 120-byte file must declare a body of exactly
  // 16.
  const std::uint64_t body_length = read_le32(bytes.data() + format::kBodyLengthOffset);
  if (size != body_length + format::kHeaderSize + format::kSignatureSize) {
    return ThemeError::damaged();
  }

  if (!ensure_sodium()) return ThemeError::damaged();
  const auto signed_bytes = bytes.first(size - format::kSignatureSize);
  if (!signature_holds(signed_bytes, bytes.last(format::kSignatureSize))) {
    return ThemeError::unsigned_theme();
  }

  format::Nonce nonce;
  std::memcpy(nonce.data(), bytes.data() + format::kNonceOffset, nonce.size());
  WipedKey key;
  key.key = derive_content_key(nonce, cost);

  const auto body = bytes.subspan(format::kHeaderSize, body_length);
  if (body.size() < format::kTagSize) return ThemeError::damaged();
  std::vector<std::uint8_t> plain(body.size() - format::kTagSize);
  unsigned long long plain_length = 0;
  // The tag covers the header as well as the ciphertext, so a wrong key or a change to either
  // fails here.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_length, nullptr, body.data(),
                                                 body.size(), bytes.data(), format::kHeaderSize,
                                                 nonce.data(), key.key.data()) != 0) {
    return ThemeError::damaged();
  }
  plain.resize(plain_length);

  auto theme = read_records(plain);
  if (!theme.ok()) return theme;
  if (auto problem = validate_theme(theme.value())) return ThemeError::invalid(std::move(*problem));
  return theme;
}

}  // namespace vyk::themes
