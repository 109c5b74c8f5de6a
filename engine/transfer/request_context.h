#pragma once
// What every request of a download is built from, and the headers it carries. A sub-request to
// another host (a redirect target, an HLS piece elsewhere) never carries the download's cookies.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records/download_record.h"

namespace vyk {

struct RequestContext {
  std::string url;
  // The download's custom headers, in the order they were given.
  std::vector<HeaderPair> headers;
  std::optional<std::string> referrer;
};

// Request headers in insertion order; names compare ASCII case-insensitively and inserting a name
// that is present replaces its value in place.
class HeaderMap {
 public:
  void insert(std::string name, std::string value);
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<HeaderPair>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<HeaderPair> entries_;
};

// Accept-Encoding "identity" (offsets must be file offsets), Accept "*/*", the referrer when it is
// a valid value, then every valid custom header in order (a custom header wins over the three).
HeaderMap build_request_headers(const RequestContext& context);

// The context of a request to `url` on behalf of `base`: same referrer and headers, without any
// "cookie" header when the hosts differ.
RequestContext request_context_for(const RequestContext& base, std::string_view url);

}  // namespace vyk
