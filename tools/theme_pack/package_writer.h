#pragma once
// Making theme packages: records into a plaintext, the plaintext sealed (XChaCha20-Poly1305 under
// the derived content key, the header as associated data) and signed (Ed25519 over header and
// body). Used by vyk-theme-pack and by the tests' fixture maker; the program itself never writes
// packages and holds no signing key.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"
#include "engine/themes/theme_format.h"

namespace vyk::themes::pack {

// An Ed25519 signing key as its 32-byte seed.
using Seed = std::array<std::uint8_t, 32>;

struct Record {
  std::uint8_t type = 0;
  std::string data;
};

// The records one after another, each as type, 32-bit little-endian length and data.
std::string encode_records(std::span<const Record> records);

// The fields of a package header besides the magic and the body length.
struct Header {
  std::uint8_t format = format::kFormat;
  std::uint8_t cost = 14;
  std::array<std::uint8_t, 2> reserved{};
  format::Nonce nonce{};  // random_nonce() for a real package
};

// What a package is made for.
struct PackageKeys {
  Seed signing_seed{};
  format::KeyMaterial material{};
  format::Label label{};
};

format::Nonce random_nonce();

// The whole package: header, encrypted body, signature. `header.cost` must be at most 20.
std::vector<std::uint8_t> seal_package(const Header& header, std::string_view plaintext,
                                       const PackageKeys& keys);

// Replaces the last 64 bytes of `package` with a signature over the bytes before them.
void resign_package(std::vector<std::uint8_t>& package, const Seed& seed);

// The verifying key that belongs to a seed.
format::PublicKey verifying_key(const Seed& seed);
Seed random_seed();

// Hex text of bytes, and bytes of exactly `size` from hex text (surrounding white space allowed).
std::string to_hex(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>, std::string> from_hex(std::string_view text, std::size_t size);

// A seed file holds the seed as 64 hex digits.
Result<Seed, std::string> read_seed_file(const std::filesystem::path& path);

}  // namespace vyk::themes::pack
