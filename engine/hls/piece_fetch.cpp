#include "engine/hls/piece_fetch.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/hls/hls_texts.h"
#include "engine/transfer/probe.h"

namespace vyk {

namespace {

// Gives back what one fetch added to the shared counters, however the fetch ends.
class FetchCounters {
 public:
  explicit FetchCounters(HlsWork& work) : work_(work) {}
  FetchCounters(const FetchCounters&) = delete;
  FetchCounters& operator=(const FetchCounters&) = delete;
  ~FetchCounters() {
    work_.bytes_in_flight.fetch_sub(added_);
    if (active_) work_.transfer.stats->active.fetch_sub(1);
  }
  void streaming() {
    work_.transfer.stats->active.fetch_add(1);
    active_ = true;
  }
  void received(std::uint64_t n) {
    work_.transfer.stats->bytes.fetch_add(n);
    work_.bytes_in_flight.fetch_add(n);
    added_ += n;
  }

 private:
  HlsWork& work_;
  std::uint64_t added_ = 0;
  bool active_ = false;
};

EngineError piece_too_large(const HlsWork& work) {
  return EngineError::other(fmt::format(hls_texts::kPieceTooLarge, work.max_piece_bytes >> 20));
}

// How much of a reply labelled as a web page is looked at before its bytes go on: enough for the
// white space a page may begin with.
constexpr std::size_t kSniffBytes = 512;

bool labelled_as_html(const HttpResponse& response) {
  const auto type = response.header("Content-Type");
  if (!type) return false;
  const std::string lower = ascii_lower(*type);
  const std::string_view mime =
      trim_ascii_whitespace(std::string_view(lower).substr(0, lower.find(';')));
  return mime == "text/html" || mime == "application/xhtml+xml";
}

// Whether a body begins as a web page does: after a byte order mark and white space, one of the
// tags a browser's sniffer takes for HTML, followed by a space or ">". A video piece (MPEG-TS,
// fMP4, ADTS, MP3) or an encrypted one is as good as never taken for one.
bool begins_as_html(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const std::size_t start = body.find_first_not_of(" \t\n\r\f");
  if (start == std::string_view::npos) return false;
  body.remove_prefix(start);
  static constexpr std::string_view kTags[] = {
      "<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",   "<div", "<font",
      "<table",         "<a",    "<style", "<title",  "<b",      "<body", "<br",  "<p",
      "<!--",           "<?xml"};
  for (std::string_view tag : kTags) {
    if (body.size() <= tag.size() || !ascii_iequals(body.substr(0, tag.size()), tag)) continue;
    const char after = body[tag.size()];
    if (after == ' ' || after == '>') return true;
  }
  return false;
}

}  // namespace

Result<std::uint64_t> fetch_piece(const std::optional<ByteRange>& range, HlsWork& work,
                                  std::string_view url, const PieceSink& sink, Deadline overall) {
  HeaderMap headers = build_request_headers(request_context_for(work.request, url));
  if (range) {
    // A length of 0 still asks for the one byte at the offset.
    const std::uint64_t asked = std::max<std::uint64_t>(range->length, 1);
    std::uint64_t last = 0;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(range->offset, asked - 1, &last) ||
        __builtin_add_overflow(range->offset, range->length, &end)) {
      return EngineError::other(std::string(hls_texts::kByteRangeTooLarge));
    }
    if (range->length > work.max_piece_bytes) return piece_too_large(work);
    headers.insert("Range", fmt::format("bytes={}-{}", range->offset, last));
  }

  auto deadline = [&] { return std::min(deadline_after(work.transfer.read_timeout), overall); };
  // A whole body that the server compressed anyway is decoded, as a download's is; a compressed
  // answer to a range has no offsets that name the piece's bytes.
  HttpResponse response =
      range ? VYK_TRY(work.transfer.client.get(url, headers, work.transfer.cancel, deadline()))
            : VYK_TRY(get_whole_body(work.transfer.client, std::string(url), headers,
                                     work.transfer.cancel, deadline()));
  const std::uint16_t status = response.status();
  if (status < 200 || status > 299) return EngineError::http(status);
  const bool decoded = is_encoded(response);
  if (range && decoded) return EngineError::other(std::string(hls_texts::kCompressedPiece));
  // The answer's bytes are the piece only where the judge of every ranged answer places them.
  AskedBytes asked;
  if (range) {
    asked.first = range->offset;
    asked.end = saturating_add(range->offset, std::max<std::uint64_t>(range->length, 1));
  }
  const AnswerPlace place = VYK_TRY(judge_response(response, asked));
  // A part that stops before the piece's end holds only part of it, unless the resource itself
  // ends there (a playlist's range may run past it).
  if (range && place.end && *place.end < *asked.end && place.end != place.total)
    return EngineError::range_mismatch();

  // A server that ignored the range sends the whole resource: skip up to the offset.
  const std::uint64_t skip = range ? range->offset - place.first : 0;
  // With a range: the bytes of the reply needed, the skipped ones included (fits: checked above).
  const std::uint64_t need = range ? skip + range->length : 0;
  // The announced length, 0 when none. A decoded body's is the compressed one's, and says nothing
  // here (the client itself tells a cut-off body).
  const std::uint64_t announced = decoded ? 0 : response.content_length().value_or(0);
  if (!range && announced > work.max_piece_bytes) return piece_too_large(work);

  FetchCounters counters(work);
  counters.streaming();

  std::uint64_t received = 0;   // bytes of the reply, skipped ones included
  std::uint64_t delivered = 0;  // bytes of the piece handed to the sink
  // Hands on the part of `chunk` that belongs to the piece (past the skip, and within the range);
  // true once the range is complete and the rest of the reply is not needed.
  auto deliver = [&](std::span<const char> chunk) -> Result<bool> {
    const std::uint64_t chunk_start = received;
    received += chunk.size();
    const std::uint64_t from = std::max(chunk_start, skip);
    const std::uint64_t to = range ? std::min(received, need) : received;
    if (from < to) {
      if (delivered + (to - from) > work.max_piece_bytes) return piece_too_large(work);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
      VYK_TRY_VOID(sink(std::span<const std::uint8_t>(bytes + (from - chunk_start), to - from)));
      delivered += to - from;
    }
    return range && received >= need;
  };

  // A server's error page sent with 200 is no piece: a reply labelled as a web page is held back
  // until its first bytes show whether it is one. A piece merely mislabelled goes on.
  bool sniffing = labelled_as_html(response);
  std::string sniffed;
  for (;;) {
    const std::size_t max_read =
        std::min<std::size_t>(work.transfer.limiter->chunk_hint(), 1 << 20);
    auto chunk = VYK_TRY(response.read(work.transfer.cancel, deadline(), max_read));
    if (!chunk.empty()) {
      if (!work.transfer.limiter->acquire(chunk.size(), work.transfer.cancel))
        return EngineError::cancelled();
      counters.received(chunk.size());
    }
    if (sniffing) {
      if (!chunk.empty()) sniffed.append(chunk.data(), chunk.size());
      if (!chunk.empty() && sniffed.size() < kSniffBytes) continue;
      sniffing = false;
      if (begins_as_html(sniffed)) return EngineError::net(std::string(hls_texts::kWebPage));
      if (VYK_TRY(deliver(sniffed))) break;
      if (chunk.empty()) break;
      continue;
    }
    if (chunk.empty()) break;
    if (VYK_TRY(deliver(chunk))) break;
  }

  const bool range_complete = range && received >= need;
  // A body that ended before the end its head placed is cut off, whatever its framing said.
  if (!range_complete && place.end && place.first + received < *place.end)
    return EngineError::truncated();
  if (received < announced && !range_complete) return EngineError::truncated();
  if (skip > received) return EngineError::truncated();
  VYK_TRY_VOID(judge_decoded_end(place, received));
  return delivered;
}

}  // namespace vyk
