#pragma once
// The pages as the build embeds them: one row per file of ui/dist, holding the file's Brotli
// bytes exactly as ui/dist/assets.json carries them. The rows are generated at build time
// (embed_assets.cpp); AssetStore (asset_store.h) is the way to read them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vyk::app::assets {

struct EmbeddedAsset {
  std::string_view path;  // absolute page path, "/index.html"
  std::string_view mime;  // the Content-Type to serve
  std::size_t offset;     // of the Brotli bytes in the blob
  std::size_t compressed_size;
  std::uint64_t size;       // of the original bytes
  std::string_view sha256;  // hex, of the original bytes
};

struct EmbeddedScriptHash {
  std::string_view page;    // "/index.html"
  std::string_view source;  // "'sha256-...'"
};

// Defined by the generated source.
extern const unsigned char* const kBlob;
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
extern const EmbeddedScriptHash kScriptHashes[];
extern const std::size_t kScriptHashCount;

}  // namespace vyk::app::assets
