#pragma once
// The two requests that carry every HTTP download: the probe (the first GET of a download, from
// byte 0, which learns size, resumability, final address, validators, name and type, and keeps its
// response open for the first connection) and the ranged request (one byte range of a known file,
// checked to be exactly that range of the same file version).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cancellation.h"
#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/transfer/deadline.h"
#include "engine/transfer/http_client.h"
#include "engine/transfer/range_answer.h"
#include "engine/transfer/request_context.h"

namespace vyk {

struct HttpProbe {
  // Total length; none when the server did not say.
  std::optional<std::uint64_t> size;
  // The address after all redirects, as the URL parser writes it.
  std::string final_url;
  // Verbatim (a weak ETag keeps its "W/").
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  // From Content-Disposition, already sanitised.
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  // The server accepts byte ranges for this file and its size is known.
  bool resumable = false;
  // The probe's response with its body unread (always present after a successful probe).
  std::optional<HttpResponse> response;
  // Where its body belongs (`judge_answer`).
  AnswerPlace place;
};

// An open response whose head was judged, and where its body belongs.
struct PlacedResponse {
  HttpResponse response;
  AnswerPlace place;
};

// The codings a Content-Encoding names, in ASCII lower case, without "identity".
std::vector<std::string> content_codings(const HttpResponse& response);

// Whether the server compressed the body on its way (a Content-Encoding other than identity, and
// not the file's own format, as a gzip archive labelled "gzip" by its name or type is), which
// makes its bytes other than the file's.
bool is_encoded(const HttpResponse& response);

// A GET of a whole body, decoded when the server compressed it on its way although asked not to;
// a body whose coding is the file's own format comes as it is.
Result<HttpResponse> get_whole_body(const HttpClient& client, const std::string& url,
                                    const HeaderMap& headers, const CancellationToken& cancel,
                                    Deadline deadline);

// `judge_answer` for a 2xx response to a request for `asked`: the door every answer that brings a
// file's bytes passes before its body is used.
Result<AnswerPlace> judge_response(const HttpResponse& response, const AskedBytes& asked);

// GET of the whole file with Range "bytes=0-". `Net`, `Stalled` or `Cancelled` when no head came;
// `Http` for a status outside 200 to 299; the failures of `judge_answer` for an answer whose bytes
// have no place in the file (a 206 that does not start at 0, several parts, a range past its own
// total, two different lengths, a decoded part of the file). A 416
// whose Content-Range total is 0 is an empty file (size 0, not resumable). A body the server
// compressed although asked not to is decoded, as it is the whole file on one connection; its
// size is then unknown and it is not resumable (no range of the encoded form names a place in the
// file). A coding that is the file's own format (a gzip archive labelled "gzip" by its name or
// type) is no compression on the way: such a body is the file, kept as it is.
Result<HttpProbe> probe_http(const HttpClient& client, const RequestContext& context,
                             const CancellationToken& cancel, Deadline deadline = kNoDeadline);

// The If-Range value a ranged request sends: a strong `etag`, else `last_modified`, else none (a
// weak ETag is never sent).
std::optional<std::string> if_range_value(const std::optional<std::string>& etag,
                                          const std::optional<std::string>& last_modified);

// GET of bytes [start, end) (to the end of the file when `end` is none), with If-Range from a
// strong `etag`, else from `last_modified`. Accepts 200 only for start 0, and a 206 only as
// `judge_answer` places it (at the asked start, one range, framed as it says). The answer must be
// of the recorded version, or the file changed, and that gives `RangeUnsupported` so that new
// bytes are never spliced into old ones: it must carry the strong `etag` unchanged; without one,
// `last_modified` unchanged; and it must not show another total than `expected_size` (Content-Range
// of a 206, or the length of a 200). Only the whole body (start 0, no end) of a file of unknown
// size may come compressed, and is decoded; any other compressed answer fails with a text of its
// own.
Result<PlacedResponse> request_range(const HttpClient& client, const RequestContext& context,
                                     std::uint64_t start, std::optional<std::uint64_t> end,
                                     const std::optional<std::string>& etag,
                                     const std::optional<std::string>& last_modified,
                                     std::optional<std::uint64_t> expected_size,
                                     const CancellationToken& cancel,
                                     Deadline deadline = kNoDeadline);

// The first byte of a Content-Range value ("bytes 0-99/1000" gives 0).
std::optional<std::uint64_t> parse_content_range_start(std::string_view value);
// The total of a Content-Range value ("bytes 0-99/1000" gives 1000; "*" gives none).
std::optional<std::uint64_t> parse_content_range_total(std::string_view value);
// The file name of a Content-Disposition value: a filename*= (percent-encoded UTF-8) wins, else the
// last filename=; sanitised. None when neither gives a non-empty name.
std::optional<std::string> file_name_from_content_disposition(std::string_view value);

}  // namespace vyk
