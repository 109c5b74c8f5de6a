#pragma once
// The embedded pages, read by path. Every file of ui/dist is carried Brotli-compressed exactly as
// the UI build wrote it and unpacked (libbrotli) each time it is read; nothing is cached here. The
// shell keeps what it served to its windows (app/shell/web_context.h).
//
// Thread-safe: the table is constant.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyk::app::assets {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::span<const std::uint8_t> compressed;  // Brotli (RFC 7932)
  std::uint64_t size = 0;                    // unpacked
  std::string_view sha256;                   // hex, of the unpacked bytes
};

class AssetStore {
 public:
  // The pages built into this executable.
  static const AssetStore& embedded();

  AssetStore(std::vector<Asset> assets,
             std::vector<std::pair<std::string_view, std::string_view>> script_hashes);

  const std::vector<Asset>& all() const { return assets_; }

  // The entry of exactly this path.
  const Asset* find(std::string_view path) const;

  // The entry that serves a request for `path`: the path itself, else the path with ".html"
  // appended, else the path (without a final "/") followed by "/index.html", else "/index.html".
  // Null only when the table has no index page.
  const Asset* resolve(std::string_view path) const;

  // The script sources ("'sha256-…'") the content security policy of page `path` admits.
  std::vector<std::string_view> script_hashes(std::string_view path) const;

  // The unpacked bytes of an entry; none when its Brotli bytes are damaged.
  static std::optional<std::string> unpack(const Asset& asset);

  // The unpacked bytes of exactly this path, or none.
  std::optional<std::string> read(std::string_view path) const;

 private:
  std::vector<Asset> assets_;  // sorted by path
  std::vector<std::pair<std::string_view, std::string_view>> script_hashes_;
};

}  // namespace vyk::app::assets
