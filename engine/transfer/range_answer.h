#pragma once
// The one judge of an answer that brings a file's bytes.
//
// The rule: a body is written only if it is exactly the bytes asked. Every answer that carries a
// file's bytes passes `judge_answer` before any byte of its body is used: the probe, each ranged
// request of a download, each piece of a stream (by byte range or whole), each with what it
// asked. The judge reads only the answer's head and says where the body's bytes belong in the
// file (`AnswerPlace`), or why they cannot be placed; the reader then holds the body to that place:
// no byte past its end is written, and a body that ends before it is cut off, never complete.
//
// An answer is placed when it says which bytes it carries and says it once:
//  - a 206 with a Content-Range "bytes first-last/total" (or "/*") that starts at the first byte
//    asked, ends before its own total, and whose Content-Length, if any, is that range's length;
//  - a 206 without Content-Range whose Content-Length is exactly the length asked (or any body
//    when what was asked runs to an end nobody knows yet, as the probe's "bytes=0-" does);
//  - any other 2xx: the whole file from byte 0, its length the Content-Length.
// It is never placed when it holds several parts (multipart/byteranges: one range was asked, and
// the framing would be taken for the file's bytes), gives two different lengths, or was
// compressed on its way while a part of the file was asked (the compressed bytes have no offsets in
// the file). A body the client decodes (a whole file asked, compressed although asked not to) must
// claim the whole file if it is a 206, and then come to its total.
//
// Failures: a wrong place is `RangeMismatch` (retried, as a server behind a balancer may answer
// right the next time), with a text that says what the server sent where the plain "different
// range" would not; another total than the recorded size is `RangeUnsupported` (the file changed);
// two different lengths and a compressed part fail at once (`Other`), as the same server sends the
// same head again.
//
// Pure: a function of what was asked and the head, so that it can be fuzzed on its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"

namespace vyk {

// The bytes a request asked for.
struct AskedBytes {
  // The first byte's offset (0 for a request without Range).
  std::uint64_t first = 0;
  // One past the last byte asked; none: up to the file's end.
  std::optional<std::uint64_t> end;
  // The file's size as the download recorded it; an answer that gives another is another file.
  std::optional<std::uint64_t> size;

  // The whole file, of a size not known yet: the only request whose answer may come compressed
  // (it is then decoded, and its end is the file's end).
  bool whole_file() const { return first == 0 && !end && !size; }
};

// The head of a 2xx answer, as the judge reads it.
struct AnswerHead {
  std::uint16_t status = 200;
  std::span<const HeaderPair> headers;
  // The server compressed the body on its way (a Content-Encoding that is not the file's own
  // format); a client that asked for the whole file decodes it.
  bool encoded = false;
};

// Where an accepted answer's body belongs.
struct AnswerPlace {
  // The file offset of the body's first byte: the first byte asked for a 206, 0 for a whole file.
  std::uint64_t first = 0;
  // One past the body's last byte when the head says (none for a body that runs to its close, and
  // for a decoded one, whose length no header gives).
  std::optional<std::uint64_t> end;
  // The file's size as the answer gives it (a Content-Range's total, a whole file's length); none
  // for a decoded body.
  std::optional<std::uint64_t> total;
  // A decoded 206 without Content-Length: the file's length its Content-Range claims, which the
  // decoded body must come to. (With a Content-Length that agrees, the range names the compressed
  // form, as HTTP means it, and the client's framing sees that all of it came.)
  std::optional<std::uint64_t> decoded_total;
};

// Judges the head of a 2xx answer to a request for `asked` (see above). The caller deals with
// other statuses first.
Result<AnswerPlace> judge_answer(const AskedBytes& asked, const AnswerHead& head);

// Whether a body that ended after `decoded` bytes (as the client handed them out) is the whole file
// its place claims; only a decoded 206 can fail it.
Result<void> judge_decoded_end(const AnswerPlace& place, std::uint64_t decoded);

// A Content-Range of one range: "bytes first-last/total" (decimal digits, white space around them
// allowed), the total "*" when unknown (a missing "/total" counts as unknown too). None for any
// other value, a last byte before the first, or a last byte not below the total: such a value
// names no bytes of the file.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> read_content_range(std::string_view value);

}  // namespace vyk
