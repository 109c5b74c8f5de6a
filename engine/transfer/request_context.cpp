/*
 * Turns a download's referrer and custom headers into the list a request sends, and derives the
 * context for a further address from an existing one. Precedence rests on insertion order, since a
 * later insert into the map overrides an earlier one.
 */
#include "engine/transfer/request_context.h"

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/transfer/transfer_texts.h"
#include "engine/transfer/url.h"

namespace vyk {

void HeaderMap::insert(std::string name, std::string value) {
  for (auto& [n, v] : entries_) {
    if (ascii_iequals(n, name)) {
      // The first spelling of the name stays: "accept" inserted after "Accept" changes only the
      // value.
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

// The view points into the stored entry, so a later insert may leave it dangling.
std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (ascii_iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

Result<void> check_request_headers(const std::vector<HeaderPair>& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_valid_header_name(name)) {
      return EngineError::other(std::string(transfer_texts::kHeaderNameInvalid));
    }
    if (!is_valid_header_value(value)) {
      return EngineError::other(
          fmt::format(fmt::runtime(transfer_texts::kHeaderValueInvalid), name));
    }
  }
  return {};
}

HeaderMap build_request_headers(const RequestContext& context) {
  HeaderMap map;
  map.insert("Accept-Encoding", "identity");
  map.insert("Accept", "*/*");
  if (context.referrer && is_valid_header_value(*context.referrer))
    map.insert("Referer", *context.referrer);
  // Must follow the defaults to override them; of two custom headers with one name, the last value
  // is sent.
  for (const auto& [name, value] : context.headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) continue;
    map.insert(name, value);
  }
  return map;
}

RequestContext request_context_for(const RequestContext& base, std::string_view url) {
  // Two addresses without a host (or that do not parse) count as the same host.
  const bool same_host = url_host(base.url) == url_host(url);
  RequestContext out;
  out.url = std::string(url);
  out.referrer = base.referrer;
  for (const auto& header : base.headers) {
    if (!same_host && ascii_iequals(header.first, "cookie")) continue;
    out.headers.push_back(header);
  }
  // With this result as the next base, hosts compare against the new url, and a dropped cookie
  // stays dropped.
  return out;
}

}  // namespace vyk
