#include "engine/transfer/probe.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/transfer_texts.h"

namespace vyk {
namespace {

// A header value counts only when all of it is visible ASCII (or tabs).
std::optional<std::string> visible_header(const HttpResponse& response, std::string_view name) {
  auto value = response.header(name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return std::string(*value);
}

// Whether a coding names the format the file itself is stored in: a server that labels a gzip
// archive (x.tar.gz, or a Content-Type of one) "Content-Encoding: gzip" describes the file, and
// its bytes are the file that is wanted, as browsers save them too.
bool is_own_format(std::string_view coding, const HttpResponse& response) {
  std::vector<std::string> names;
  if (auto from_url = file_name_from_url(response.url())) names.push_back(std::move(*from_url));
  if (auto disposition = visible_header(response, "Content-Disposition")) {
    if (auto named = file_name_from_content_disposition(*disposition)) {
      names.push_back(std::move(*named));
    }
  }
  const auto named_as = [&](std::initializer_list<std::string_view> extensions) {
    return std::ranges::any_of(names, [&](const std::string& name) {
      return std::ranges::any_of(extensions,
                                 [&](std::string_view ext) { return ascii_iends_with(name, ext); });
    });
  };
  const std::string type = ascii_lower(visible_header(response, "Content-Type").value_or(""));
  const std::string_view mime =
      trim_ascii_whitespace(std::string_view(type).substr(0, type.find(';')));
  const auto typed_as = [&](std::initializer_list<std::string_view> types) {
    return std::ranges::any_of(types, [&](std::string_view t) { return mime == t; });
  };
  if (coding == "gzip" || coding == "x-gzip") {
    return named_as({".gz", ".tgz", ".svgz"}) ||
           typed_as({"application/gzip", "application/x-gzip", "application/x-gunzip",
                     "application/gzipped", "application/x-tgz"});
  }
  if (coding == "br") return named_as({".br"});
  if (coding == "zstd") return named_as({".zst"}) || typed_as({"application/zstd"});
  if (coding == "compress" || coding == "x-compress") return named_as({".z"});
  return false;
}

}  // namespace

std::vector<std::string> content_codings(const HttpResponse& response) {
  std::vector<std::string> codings;
  for (const auto& [name, value] : response.headers()) {
    if (!ascii_iequals(name, "Content-Encoding")) continue;
    for (const std::string_view coding : header_list_items(value)) {
      if (!coding.empty() && !ascii_iequals(coding, "identity")) {
        codings.push_back(ascii_lower(coding));
      }
    }
  }
  return codings;
}

bool is_encoded(const HttpResponse& response) {
  const auto codings = content_codings(response);
  if (codings.empty()) return false;
  return codings.size() > 1 || !is_own_format(codings.front(), response);
}

// libcurl decides to decode before the head is seen, so a body whose coding turns out to be the
// file's own format is asked for once more, as it is.
Result<HttpResponse> get_whole_body(const HttpClient& client, const std::string& url,
                                    const HeaderMap& headers, const CancellationToken& cancel,
                                    Deadline deadline) {
  auto response = VYK_TRY(client.get(url, headers, cancel, deadline, ContentDecoding::On));
  if (content_codings(response).empty() || is_encoded(response)) return response;
  return client.get(url, headers, cancel, deadline, ContentDecoding::Off);
}

namespace {

// A 416 whose Content-Range says "bytes */0".
bool empty_file_answer(const HttpResponse& response) {
  const auto range = visible_header(response, "Content-Range");
  return range && parse_content_range_total(*range) == std::optional<std::uint64_t>(0);
}

// An entity tag without its weak mark: what a weak comparison compares.
std::string_view opaque_tag(std::string_view etag) {
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  return etag;
}

// Whether an answer is of the file version the download recorded. A strong ETag must come back
// exactly (a weak one, or none, proves nothing about the bytes); without a strong ETag the
// Last-Modified value must come back, and a weak ETag that came back must not name another
// version. A server that ignores If-Range would otherwise splice another version's bytes into the
// file unnoticed when the length stayed the same.
bool same_version(const HttpResponse& response, const std::optional<std::string>& etag,
                  const std::optional<std::string>& last_modified) {
  const auto answered_etag = visible_header(response, "ETag");
  if (etag && !etag->starts_with("W/")) return answered_etag == etag;
  if (etag && answered_etag && opaque_tag(*etag) != opaque_tag(*answered_etag)) return false;
  if (last_modified) return visible_header(response, "Last-Modified") == last_modified;
  return true;
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint64_t> parse_content_range_start(std::string_view value) {
  value = trim_unicode_whitespace(value);
  if (!value.starts_with("bytes")) return std::nullopt;
  value = trim_unicode_whitespace(value.substr(5));
  return parse_u64_decimal(trim_unicode_whitespace(value.substr(0, value.find('-'))));
}

std::optional<std::uint64_t> parse_content_range_total(std::string_view value) {
  const auto slash = value.rfind('/');
  if (slash != std::string_view::npos) value = value.substr(slash + 1);
  return parse_u64_decimal(trim_unicode_whitespace(value));
}

std::optional<std::string> file_name_from_content_disposition(std::string_view value) {
  std::optional<std::string> candidate;
  std::string_view rest = value;
  for (;;) {
    const auto semicolon = rest.find(';');
    const std::string_view part = trim_unicode_whitespace(rest.substr(0, semicolon));
    if (ascii_istarts_with(part, "filename*=")) {
      std::string_view encoded = strip_quotes(trim_unicode_whitespace(part.substr(10)));
      // charset'language'value: keep what follows the second quote (at most three pieces).
      if (const auto q1 = encoded.find('\''); q1 != std::string_view::npos) {
        encoded.remove_prefix(q1 + 1);
        if (const auto q2 = encoded.find('\''); q2 != std::string_view::npos)
          encoded.remove_prefix(q2 + 1);
      }
      std::string name = sanitize_file_name(utf8_lossy(percent_decode(encoded)));
      if (!name.empty()) return name;
    } else if (ascii_istarts_with(part, "filename=")) {
      candidate =
          sanitize_file_name(utf8_lossy(strip_quotes(trim_unicode_whitespace(part.substr(9)))));
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  if (candidate && !candidate->empty()) return candidate;
  return std::nullopt;
}

Result<HttpProbe> probe_http(const HttpClient& client, const RequestContext& context,
                             const CancellationToken& cancel, Deadline deadline) {
  HeaderMap headers = build_request_headers(context);
  headers.insert("Range", "bytes=0-");
  // The probe's body is the whole file on one connection: what a server compressed anyway is
  // decoded (and then neither its length nor ranges say anything about the file).
  HttpResponse response = VYK_TRY(get_whole_body(client, context.url, headers, cancel, deadline));
  const std::uint16_t status = response.status();
  HttpProbe probe;
  bool ranges = false;
  if (status == 416 && empty_file_answer(response)) {
    // Some servers refuse every range of an empty file, even "bytes=0-"; the answer still says
    // the file is empty, and an empty file downloads fine.
    probe.size = 0;
    probe.place.end = probe.place.total = 0;
  } else if (status < 200 || status > 299) {
    return EngineError::http(status);
  } else {
    probe.place = VYK_TRY(judge_response(response, AskedBytes{}));
    probe.size = probe.place.total;
    if (status == 206) {
      ranges = true;
    } else {
      const auto accept = visible_header(response, "Accept-Ranges");
      ranges = accept && ascii_iequals(*accept, "bytes");
    }
  }
  if (is_encoded(response)) {
    probe.size.reset();
    ranges = false;
  }
  probe.resumable = ranges && probe.size.has_value();
  probe.final_url = response.url();
  probe.etag = visible_header(response, "ETag");
  probe.last_modified = visible_header(response, "Last-Modified");
  probe.content_type = visible_header(response, "Content-Type");
  if (auto disposition = visible_header(response, "Content-Disposition"))
    probe.file_name = file_name_from_content_disposition(*disposition);
  probe.response.emplace(std::move(response));
  return probe;
}

Result<AnswerPlace> judge_response(const HttpResponse& response, const AskedBytes& asked) {
  return judge_answer(asked, AnswerHead{.status = response.status(),
                                        .headers = response.headers(),
                                        .encoded = is_encoded(response)});
}

std::optional<std::string> if_range_value(const std::optional<std::string>& etag,
                                          const std::optional<std::string>& last_modified) {
  if (etag && !etag->starts_with("W/")) return etag;
  return last_modified;
}

Result<PlacedResponse> request_range(const HttpClient& client, const RequestContext& context,
                                     std::uint64_t start, std::optional<std::uint64_t> end,
                                     const std::optional<std::string>& etag,
                                     const std::optional<std::string>& last_modified,
                                     std::optional<std::uint64_t> expected_size,
                                     const CancellationToken& cancel, Deadline deadline) {
  HeaderMap headers = build_request_headers(context);
  headers.insert("Range", end ? fmt::format("bytes={}-{}", start, saturating_sub(*end, 1))
                              : fmt::format("bytes={}-", start));
  if (auto validator = if_range_value(etag, last_modified))
    headers.insert("If-Range", std::move(*validator));
  const AskedBytes asked{.first = start, .end = end, .size = expected_size};
  // Only a whole body of a file whose size is not known may come compressed: it is decoded, and
  // its end is the file's end. Compressed bytes of a range, or of a file that must have a known
  // size, cannot be put in the file's place.
  HttpResponse response =
      asked.whole_file() ? VYK_TRY(get_whole_body(client, context.url, headers, cancel, deadline))
                         : VYK_TRY(client.get(context.url, headers, cancel, deadline));
  const auto status = response.status();
  if (status == 416) return EngineError::range_unsupported();
  if (status != 200 && status != 206) return EngineError::http(status);
  AnswerPlace place = VYK_TRY(judge_response(response, asked));
  // A 200 is the whole file: for a later start the server ignored the range, or If-Range told it
  // the file changed.
  if (status == 200 && start != 0) return EngineError::range_unsupported();
  if (!same_version(response, etag, last_modified)) return EngineError::range_unsupported();
  return PlacedResponse{.response = std::move(response), .place = place};
}

}  // namespace vyk
