#pragma once
// What every request of a download is built from, and the headers it carries. A sub-request to
// another host (a redirect target, an HLS piece elsewhere) never carries the download's cookies.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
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

// `Other` with a text that says what is wrong when a header cannot be sent: a name that is not one
// word of token characters, or a value holding a line break or another control character (a tab
// and bytes from 128 on are fine). Checked where headers are set and where a download starts;
// `build_request_headers` still drops such a header should one come another way.
Result<void> check_request_headers(const std::vector<HeaderPair>& headers);

// Accept-Encoding "identity" (offsets must be file offsets), Accept "*/*", the referrer when it is
// a valid value, then every valid custom header in order (a custom header wins over the three).
HeaderMap build_request_headers(const RequestContext& context);

// The context of a request to `url` on behalf of `base`: same referrer and headers, without any
// "cookie" header when the hosts differ.
RequestContext request_context_for(const RequestContext& base, std::string_view url);

}  // namespace vyk
