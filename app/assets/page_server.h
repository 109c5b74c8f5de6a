#pragma once
// What a window gets when it asks for a page path: the embedded file by the fallback order of
// AssetStore::resolve, unpacked, with its MIME type; an HTML page also carries the content
// security policy with the hashes of the module scripts it may run. The shell's URI scheme
// handler only copies this into WebKit's response.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assets/asset_store.h"

namespace vyk::app::assets {

struct PageResponse {
  int status = 200;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `path` as the request names it (percent-encoded; query and fragment already removed).
PageResponse serve_page(const AssetStore& store, std::string_view path);

// The embedded file `serve_page` answers `path` with, or null when it answers "not found".
const Asset* find_page(const AssetStore& store, std::string_view path);

// `serve_page`'s answer once `find_page` has found the file.
PageResponse serve_asset(const AssetStore& store, const Asset& asset);

// The answer for a path no embedded file serves, or a request the shell refuses.
PageResponse not_found_page();

}  // namespace vyk::app::assets
