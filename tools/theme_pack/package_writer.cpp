/*
 * Turns records and keys into a finished theme package, and converts keys to and from hex text.
 * Records are flattened into one plaintext, which seal_package encrypts behind a plain header;
 * resign_package then signs both, so it has to run last. Drawing random bytes, sealing and signing
 * each initialise libsodium first, so callers need no set-up call.
 */
#include "tools/theme_pack/package_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sodium.h>

#include "engine/themes/content_key.h"

namespace vyk::themes::pack {
namespace {

void put_le32(std::uint8_t* p, std::uint32_t v) {
  // Shifting makes the result independent of the host's byte order: 0x01020304 is stored as 04 03
  // 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void ensure_sodium() {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) {
    std::fputs("libsodium could not be initialised\n", stderr);
    std::abort();
  }
}

// Expands the seed into the form libsodium signs with; the caller has to wipe the result.
std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key(const Seed& seed) {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return sk;
}

}  // namespace

std::string encode_records(std::span<const Record> records) {
  std::string out;
  for (const auto& r : records) {
    std::uint8_t head[format::kRecordHeaderSize];
    head[0] = r.type;
    // Type 1 with the data "abc" becomes 01 03 00 00 00 61 62 63.
    put_le32(head + 1, static_cast<std::uint32_t>(r.data.size()));
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out += r.data;
  }
  return out;
}

format::Nonce random_nonce() {
  ensure_sodium();
  format::Nonce nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return nonce;
}

Seed random_seed() {
  ensure_sodium();
  Seed seed;
  randombytes_buf(seed.data(), seed.size());
  return seed;
}

format::PublicKey verifying_key(const Seed& seed) {
  ensure_sodium();
  format::PublicKey pk;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  // Only the public half leaves this function, so the secret half is wiped.
  sodium_memzero(sk.data(), sk.size());
  return pk;
}

std::vector<std::uint8_t> seal_package(const Header& header, std::string_view plaintext,
                                       const PackageKeys& keys) {
  ensure_sodium();
  // The stored body length counts the authentication tag as well as the ciphertext, which is as
  // long as the plaintext.
  const std::size_t body_length = plaintext.size() + format::kTagSize;
  std::vector<std::uint8_t> out(format::kHeaderSize + body_length + format::kSignatureSize);
  std::memcpy(out.data(), format::kMagic.data(), format::kMagic.size());
  out[format::kFormatOffset] = header.format;
  out[format::kCostOffset] = header.cost;
  out[format::kReservedOffset] = header.reserved[0];
  out[format::kReservedOffset + 1] = header.reserved[1];
  std::memcpy(out.data() + format::kNonceOffset, header.nonce.data(), header.nonce.size());
  put_le32(out.data() + format::kBodyLengthOffset, static_cast<std::uint32_t>(body_length));

  // Nonce and cost both enter the derivation, so the key fits only the header that carries them.
  format::Key key = derive_content_key_from(keys.material, keys.label, header.nonce, header.cost);
  unsigned long long written = 0;
  // The header is authenticated here, so every field must be in place by now: changing one later
  // makes decryption fail, even after signing anew.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data() + format::kHeaderSize, &written,
      reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size(), out.data(),
      format::kHeaderSize, nullptr, header.nonce.data(), key.data());
  sodium_memzero(key.data(), key.size());
  resign_package(out, keys.signing_seed);
  return out;
}

void resign_package(std::vector<std::uint8_t>& package, const Seed& seed) {
  ensure_sodium();
  auto sk = secret_key(seed);
  // The package must already include the signature's space; a shorter one would make this unsigned
  // subtraction wrap.
  const std::size_t signed_length = package.size() - format::kSignatureSize;
  crypto_sign_ed25519_detached(package.data() + signed_length, nullptr, package.data(),
                               signed_length, sk.data());
  sodium_memzero(sk.data(), sk.size());
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

Result<std::vector<std::uint8_t>, std::string> from_hex(std::string_view text, std::size_t size) {
  // Trimming lets a key file end in a line feed; white space between digits still fails below. The
  // cast is needed because isspace is undefined for negative values.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // This exact length check also keeps the indexes in the loop below within the text.
  if (text.size() != size * 2) {
    return "expected " + std::to_string(size * 2) + " hex digits, got " +
           std::to_string(text.size()) + " characters";
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::string("not a hex digit in the key text");
    // For "4f", hi is 4 and lo is 15, giving 79.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

Result<Seed, std::string> read_seed_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path.string();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // On success from_hex returns exactly the size asked for, so the copy below fills the whole seed
  // and cannot overrun it.
  auto bytes = from_hex(text, Seed{}.size());
  if (!bytes.ok()) return path.string() + ": " + bytes.error();
  Seed seed;
  std::copy(bytes.value().begin(), bytes.value().end(), seed.begin());
  sodium_memzero(bytes.value().data(), bytes.value().size());
  return seed;
}

}  // namespace vyk::themes::pack
