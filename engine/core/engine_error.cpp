/*
 * Builds the engine's errors, words them and decides which are worth retrying. The factories set
 * the kind and just the fields that kind uses, leaving the others at zero or empty. The display
 * and debug texts, the retry rule and the comparison then work from those fields alone. The error
 * code matters beyond the wording: it separates a passing socket failure or a lack of descriptors
 * from a lasting one, so a factory given a code must keep it.
 */
#include "engine/core/engine_error.h"

#include <cerrno>

namespace vyk {

EngineError EngineError::net(std::string message) {
  EngineError e(Kind::Net);
  e.text_ = std::move(message);
  return e;
}

EngineError EngineError::net(std::string message, std::error_code code) {
  EngineError e = net(std::move(message));
  e.code_ = code;
  return e;
}

// The text is taken from the code here, at creation, so text() is filled for both forms of io().
EngineError EngineError::io(std::error_code code) { return io(code, code.message()); }

EngineError EngineError::io(std::error_code code, std::string message) {
  EngineError e(Kind::Io);
  e.code_ = code;
  e.text_ = std::move(message);
  return e;
}

EngineError EngineError::io_from_errno(int err) {
  // errno values belong to the generic category, one of the two that the descriptor and retry
  // checks accept. Under a category of its own the same number would be ignored there.
  return io(std::error_code(err, std::generic_category()));
}

EngineError EngineError::http(std::uint16_t status) {
  EngineError e(Kind::Http);
  e.status_ = status;
  // The phrase is looked up once and stored as the text, which reason() returns. A status outside
  // the table, such as 520, gets an empty one.
  e.text_ = std::string(http_reason_phrase(status));
  return e;
}

// An empty detail gives the same error as the overload without arguments: equal in comparison and
// shown with the standard sentence.
EngineError EngineError::range_mismatch(std::string detail) {
  EngineError e(Kind::RangeMismatch);
  e.text_ = std::move(detail);
  return e;
}

EngineError EngineError::bad_url(std::string message) {
  EngineError e(Kind::BadUrl);
  e.text_ = std::move(message);
  return e;
}

// No text is stored; both string forms are built from the two numbers, so text() stays empty for
// this kind.
EngineError EngineError::disk_full(std::uint64_t need, std::uint64_t free) {
  EngineError e(Kind::DiskFull);
  e.need_ = need;
  e.free_ = free;
  return e;
}

EngineError EngineError::other(std::string message) {
  EngineError e(Kind::Other);
  e.text_ = std::move(message);
  return e;
}

std::string EngineError::to_string() const {
  // There is no default case, so a compiler that warns about unhandled enumerators can point at a
  // kind added without a text. The return after the switch is for values outside the enumeration.
  switch (kind_) {
    case Kind::Net: return "network: " + text_;
    case Kind::Io: return "disk: " + text_;
    case Kind::Http: return fmt::format("server returned HTTP {} {}", status_, text_);
    case Kind::RangeUnsupported:
      return "server does not support resuming this file (or the file changed on the server)";
    case Kind::RangeMismatch:
      return text_.empty() ? "server returned a different byte range than requested" : text_;
    case Kind::Stalled: return "no data received for too long";
    case Kind::Truncated: return "server closed the connection early";
    case Kind::NotFound: return "download not found";
    case Kind::BadUrl: return "invalid URL: " + text_;
    case Kind::DiskFull:
      return fmt::format("not enough disk space: need {} bytes, {} free", need_, free_);
    case Kind::Cancelled: return "cancelled";
    case Kind::Playlist: return "HLS playlist";
    case Kind::Other: return text_;
  }
  return text_;
}

std::string EngineError::debug_string() const {
  switch (kind_) {
    // {:?} quotes and escapes the text, so a line break or a quote inside a message stays visible
    // on one line: a text of `reset` gives Net("reset").
    case Kind::Net: return fmt::format("Net({:?})", text_);
    case Kind::Io: return fmt::format("Io({}, {:?})", code_.value(), text_);
    case Kind::Http: return fmt::format("Http {{ status: {}, reason: {:?} }}", status_, text_);
    case Kind::RangeUnsupported: return "RangeUnsupported";
    case Kind::RangeMismatch:
      return text_.empty() ? "RangeMismatch" : fmt::format("RangeMismatch({:?})", text_);
    case Kind::Stalled: return "Stalled";
    case Kind::Truncated: return "Truncated";
    case Kind::NotFound: return "NotFound";
    case Kind::BadUrl: return fmt::format("BadUrl({:?})", text_);
    case Kind::DiskFull: return fmt::format("DiskFull {{ need: {}, free: {} }}", need_, free_);
    case Kind::Cancelled: return "Cancelled";
    case Kind::Playlist: return "Playlist";
    case Kind::Other: return fmt::format("Other({:?})", text_);
  }
  return "?";
}

bool EngineError::is_out_of_descriptors() const {
  if (kind_ != Kind::Io && kind_ != Kind::Net) return false;
  // An error number means something only within its category, so a value equal to EMFILE from
  // another library's category must not count. An error without a code holds 0 in the system
  // category: it passes this check and then matches neither value below.
  if (code_.category() != std::generic_category() && code_.category() != std::system_category())
    return false;
  return code_.value() == EMFILE || code_.value() == ENFILE;
}

bool EngineError::is_transient() const {
  // This has to come before the switch. A Net error carrying EMFILE would otherwise return true
  // with the other network errors and be retried as if the server had failed.
  if (is_out_of_descriptors()) return false;
  switch (kind_) {
    case Kind::Net:
    case Kind::RangeMismatch:
    case Kind::Stalled:
    case Kind::Truncated:
      return true;
    // Disk errors are lasting by default. Only a reset, aborted or timed-out connection and an
    // interrupted call count as passing, so ENOSPC or EACCES gives false.
    case Kind::Io: {
      if (code_.category() != std::generic_category() &&
          code_.category() != std::system_category())
        return false;
      const int v = code_.value();
      return v == ECONNRESET || v == ECONNABORTED || v == ETIMEDOUT || v == EINTR;
    }
    case Kind::Http:
      // Statuses that ask the client to wait or report a passing server or gateway failure. The
      // list is deliberately not all of 5xx: 503 and 522 give true, while 404, 501 and 505 give
      // false.
      return status_ == 408 || status_ == 425 || status_ == 429 || status_ == 500 ||
             status_ == 502 || status_ == 503 || status_ == 504 ||
             (status_ >= 520 && status_ <= 524);
    // The remaining kinds, cancellation and a full disk among them, are not retried. A newly added
    // kind lands here too until it gets a case of its own.
    default:
      return false;
  }
}

// The text counts as well, so two Io errors with the same code but different messages are not
// equal.
bool EngineError::operator==(const EngineError& o) const {
  return kind_ == o.kind_ && status_ == o.status_ && need_ == o.need_ && free_ == o.free_ &&
         code_ == o.code_ && text_ == o.text_;
}

// The returned views point at string literals, so they stay valid for the whole run and callers
// may keep them without copying.
std::string_view http_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string system_error_text(std::error_code ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string system_error_text(const EngineError& error) {
  // A code is true when its value is not zero. A Net error that carries ECONNREFUSED is therefore
  // shown by the system's text and number, without its own message or the "network: " prefix,
  // while an Http error, which has no code, falls back to its display text.
  return error.io_code() ? system_error_text(error.io_code()) : error.to_string();
}

}  // namespace vyk
