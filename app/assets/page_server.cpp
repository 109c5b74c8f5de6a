/*
 * Answers a page request by decoding the path, resolving it in the store and unpacking the entry
 * found. Failures are ordinary plain-text responses: 404 when nothing resolves, 500 when unpacking
 * fails.
 */
#include "app/assets/page_server.h"

#include "app/context/app_context.h"
#include "engine/core/text.h"

namespace vyk::app::assets {

const Asset* find_page(const AssetStore& store, std::string_view path) {
  std::string decoded = percent_decode(path);
  // Table paths are absolute, so "docs" becomes "/docs" and an empty path becomes "/".
  if (decoded.empty() || decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  return store.resolve(decoded);
}

PageResponse not_found_page() {
  PageResponse response;
  response.status = 404;
  response.mime = "text/plain; charset=utf-8";
  response.body = "not found";
  return response;
}

PageResponse serve_page(const AssetStore& store, std::string_view path) {
  const Asset* asset = find_page(store, path);
  return asset == nullptr ? not_found_page() : serve_asset(store, *asset);
}

PageResponse serve_asset(const AssetStore& store, const Asset& asset) {
  PageResponse response;
  auto bytes = AssetStore::unpack(asset);
  if (!bytes) {
    response.status = 500;
    response.mime = "text/plain; charset=utf-8";
    response.body = "embedded page file " + std::string(asset.path) + " is damaged";
    return response;
  }
  response.mime = std::string(asset.mime);
  response.body = std::move(*bytes);
  // The pages change with every build of the executable; a cached copy could mix two builds.
  response.headers.emplace_back("Cache-Control", "no-store");
  // The prefix test also matches "text/html; charset=utf-8". Hashes go by asset.path, not the
  // requested path, so a request that fell back to "/index.html" gets that page's own hashes.
  if (response.mime.starts_with("text/html")) {
    response.headers.emplace_back("Content-Security-Policy",
                                  content_security_policy(store.script_hashes(asset.path)));
  }
  return response;
}

}  // namespace vyk::app::assets
