/*
 * Asks the update endpoint for its manifest and works out whether the version named there is newer
 * than the running one. The command takes the addresses from the service endpoints, the check
 * fetches the body under one deadline and a size limit, and a separate step that needs no network
 * turns the body into the info. Each failure on the way becomes a text, which the command returns
 * in place of the record.
 */
#include "app/services/update_check.h"

#include <fmt/format.h>

#include "app/core/command.h"
#include "app/services/service_endpoints.h"
#include "engine/core/json_read.h"
#include "engine/core/json_write.h"
#include "engine/core/text.h"
#include "engine/core/version.h"
#include "engine/transfer/http_client.h"
#include "engine/transfer/url.h"

namespace vyk::app {

std::string_view app_version() {
  return kVersion;
}

std::string update_user_agent() {
  return std::string(kDefaultUserAgent);
}

Result<void, json::Error> read_json(const json::Value& v, UpdateManifest& m) {
  json::RecordReader r("struct UpdateManifest");
  r.required("version", m.version).optional("url", m.url).optional("notes", m.notes);
  return r.read(v);
}

void write_json(json::Writer& w, const UpdateInfo& info) {
  w.begin_object();
  w.field("current", info.current);
  w.field("latest", info.latest);
  w.field("available", info.available);
  w.field("url", info.url);
  w.field("notes", info.notes);
  w.end_object();
}

VersionNumber parse_version(std::string_view text) {
  std::string_view rest = trim_unicode_whitespace(text);
  while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  VersionNumber out;
  for (;;) {
    const auto cut = rest.find_first_of(".-+");
    const std::string_view piece = rest.substr(0, cut);
    // parse_u64_decimal also takes a leading "+", which can never reach here: "+" separates.
    const bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == piece.npos;
    // A piece that is no number still takes its place, so later ones do not shift: "1.x.3" gives
    // [1, 0, 3].
    out.push_back(digits ? parse_u64_decimal(piece).value_or(0) : 0);
    // The third number ends the loop with the rest unread: "1.4.2-beta" gives [1, 4, 2], the same
    // as "1.4.2".
    if (out.size() == 3 || cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return out;
}

bool is_https_url(std::string_view text) {
  auto parsed = parse_absolute_url(text);
  return parsed.ok() && parsed->scheme == "https";
}

Result<UpdateInfo, std::string> update_info_from_body(std::string_view body,
                                                      std::string_view website) {
  if (body.size() > kMaxUpdateBytes) return std::string(kUpdateTooLarge);
  auto manifest = json::read_text<UpdateManifest>(body);
  if (!manifest.ok()) return fmt::format(kUpdateInvalid, manifest.error().to_string());
  UpdateInfo info;
  info.current = std::string(app_version());
  info.latest = std::string(trim_unicode_whitespace(manifest->version));
  // Compared as numbers, not as text: 1.10 is newer than 1.9. An equal or older version leaves
  // this false.
  info.available = parse_version(manifest->version) > parse_version(app_version());
  // A link that is missing or not https gives way to the web site, so the page still has an
  // address to offer.
  info.url = manifest->url && is_https_url(*manifest->url) ? *manifest->url : std::string(website);
  info.notes = std::move(manifest->notes);
  return info;
}

Result<UpdateInfo, std::string> check_update(const UpdateEndpoint& endpoint) {
  auto client = build_http_client(
      update_user_agent(), HttpClientOptions{.ca_file = endpoint.ca_file, .keep_https = true});
  if (!client.ok()) return client.error().to_string();
  // A fixed moment shared by the request and all the reads below, so an answer that trickles in
  // cannot extend the time limit piece by piece.
  const Deadline deadline = deadline_after(endpoint.time_limit);
  const CancellationToken never;
  // The HTTP client's own text, as the transfer reports it without the engine's "network: ".
  auto failed = [](const EngineError& e) {
    if (e.is(EngineError::Kind::Stalled)) return std::string(kUpdateTimedOut);
    return e.is(EngineError::Kind::Net) ? e.text() : e.to_string();
  };

  auto response = client->get(endpoint.address, HeaderMap(), never, deadline);
  if (!response.ok()) return failed(response.error());
  const auto status = response->status();
  if (status < 200 || status > 299) return fmt::format(kUpdateHttpStatus, status);

  // One byte past the limit is enough to know the answer is too large.
  std::string body;
  while (body.size() <= kMaxUpdateBytes) {
    // Asks for no more than is left up to that one byte: with 65,000 bytes held, 537. At exactly
    // 65,536 it asks for one more, and an empty piece then shows that the answer fits.
    auto piece = response->read(never, deadline, kMaxUpdateBytes + 1 - body.size());
    if (!piece.ok()) return failed(piece.error());
    if (piece->empty()) break;
    body.append(piece->data(), piece->size());
  }
  return update_info_from_body(body, endpoint.website);
}

CommandResult check_update_command() {
  const ServiceEndpoints& e = service_endpoints();
  auto info = check_update(UpdateEndpoint{e.update_address, e.website_address, e.ca_file});
  if (!info.ok()) return std::move(info).error();
  return record_json(*info);
}

}  // namespace vyk::app
