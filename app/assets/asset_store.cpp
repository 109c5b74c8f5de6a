/*
 * Turns the build's embedded tables into one list sorted by path and looks pages up in it by
 * binary search. find wants the exact path, resolve runs find over a series of fallback names, and
 * read joins find to unpack, which decompresses into a fresh string on each call. Entries hold
 * views, so the bytes and names they point at must outlive the store.
 */
#include "app/assets/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>

#include "app/assets/asset_table.h"

namespace vyk::app::assets {

const AssetStore& AssetStore::embedded() {
  static const AssetStore store = [] {
    std::vector<Asset> assets;
    assets.reserve(kAssetCount);
    for (std::size_t i = 0; i < kAssetCount; ++i) {
      const EmbeddedAsset& e = kAssets[i];
      assets.push_back({e.path, e.mime, {kBlob + e.offset, e.compressed_size}, e.size, e.sha256});
    }
    std::vector<std::pair<std::string_view, std::string_view>> hashes;
    for (std::size_t i = 0; i < kScriptHashCount; ++i) {
      hashes.emplace_back(kScriptHashes[i].page, kScriptHashes[i].source);
    }
    return AssetStore(std::move(assets), std::move(hashes));
  }();
  return store;
}

AssetStore::AssetStore(std::vector<Asset> assets,
                       std::vector<std::pair<std::string_view, std::string_view>> script_hashes)
    : assets_(std::move(assets)), script_hashes_(std::move(script_hashes)) {
  // The binary search in find relies on this order, so both must compare paths the same way.
  std::sort(assets_.begin(), assets_.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
}

const Asset* AssetStore::find(std::string_view path) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != assets_.end() && it->path == path ? &*it : nullptr;
}

const Asset* AssetStore::resolve(std::string_view path) const {
  if (const Asset* a = find(path)) return a;
  if (const Asset* a = find(std::string(path) + ".html")) return a;
  // For "/docs/" the lookups are "/docs/", "/docs/.html", "/docs/index.html" and "/index.html";
  // without the trim the third would hold a double slash.
  std::string_view dir = path;
  if (dir.ends_with('/')) dir.remove_suffix(1);
  if (const Asset* a = find(std::string(dir) + "/index.html")) return a;
  return find("/index.html");
}

std::vector<std::string_view> AssetStore::script_hashes(std::string_view path) const {
  std::vector<std::string_view> out;
  for (const auto& [page, source] : script_hashes_) {
    if (page == path) out.push_back(source);
  }
  return out;
}

std::optional<std::string> AssetStore::unpack(const Asset& asset) {
  std::string out(static_cast<std::size_t>(asset.size), '\0');
  std::size_t written = out.size();
  // written goes in as the room available and comes back as the bytes produced. A valid stream
  // that unpacks to less than asset.size still reports success, hence the length check as well.
  const auto status =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || written != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> AssetStore::read(std::string_view path) const {
  const Asset* a = find(path);
  if (a == nullptr) return std::nullopt;
  return unpack(*a);
}

}  // namespace vyk::app::assets
