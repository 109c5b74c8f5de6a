#pragma once
// The engine's one failure type. Its display text is the only form in which a failure reaches
// the user (command error, a record's `error`, a pipe reply), so the texts are fixed here.

#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "engine/core/result.h"

namespace vyk {

class EngineError {
 public:
  // In the order of the enumeration.
  enum class Kind : std::uint8_t {
    Net,
    Io,
    Http,
    RangeUnsupported,
    RangeMismatch,
    Stalled,
    Truncated,
    NotFound,
    BadUrl,
    DiskFull,
    Cancelled,
    Playlist,
    Other,
  };

  // An error of the HTTP client, with the client's own text.
  static EngineError net(std::string message);
  // A network error that a system call of ours gave (the code decides `is_out_of_descriptors`).
  static EngineError net(std::string message, std::error_code code);
  // An operating-system I/O error; the text is the system's own for the code.
  static EngineError io(std::error_code code);
  // An I/O error with a text of our own (the code still decides whether it is transient).
  static EngineError io(std::error_code code, std::string message);
  // The errno of the last failed system call.
  static EngineError io_from_errno(int err);
  // A status the request does not accept; the reason is the status's canonical phrase.
  static EngineError http(std::uint16_t status);
  static EngineError range_unsupported() { return EngineError(Kind::RangeUnsupported); }
  static EngineError range_mismatch() { return EngineError(Kind::RangeMismatch); }
  // A wrong range whose own text says what the server sent instead; it replaces the plain one.
  static EngineError range_mismatch(std::string detail);
  static EngineError stalled() { return EngineError(Kind::Stalled); }
  static EngineError truncated() { return EngineError(Kind::Truncated); }
  static EngineError not_found() { return EngineError(Kind::NotFound); }
  static EngineError bad_url(std::string message);
  static EngineError disk_full(std::uint64_t need, std::uint64_t free);
  static EngineError cancelled() { return EngineError(Kind::Cancelled); }
  static EngineError playlist() { return EngineError(Kind::Playlist); }
  static EngineError other(std::string message);

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }

  // Http: the status and its reason phrase (empty when the status has none).
  std::uint16_t status() const { return status_; }
  const std::string& reason() const { return text_; }
  // Io, and Net from a system call of ours: the error code (empty without one).
  std::error_code io_code() const { return code_; }
  // DiskFull: the bytes needed and free.
  std::uint64_t need() const { return need_; }
  std::uint64_t free() const { return free_; }
  // Net, Io, BadUrl, Other, and a RangeMismatch that says what came: the carried text.
  const std::string& text() const { return text_; }

  // The fixed display text.
  std::string to_string() const;
  // Variant name and values, for diagnostics only.
  std::string debug_string() const;

  // The engine's one rule for failures worth trying again.
  bool is_transient() const;

  // The process ran out of file descriptors (EMFILE, ENFILE) opening a file or a connection. That
  // is neither the server's fault nor the disk's, and it passes as other transfers close theirs:
  // such a failure is not transient (no retry counted against the server), and the download waits
  // until descriptors free up instead of failing (download task, piece workers).
  bool is_out_of_descriptors() const;

  bool operator==(const EngineError& other) const;

 private:
  explicit EngineError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::uint16_t status_ = 0;
  std::uint64_t need_ = 0;
  std::uint64_t free_ = 0;
  std::error_code code_;
  std::string text_;
};

// The canonical reason phrase of an HTTP status, or "" when it has none.
std::string_view http_reason_phrase(std::uint16_t status);

// A system error as replies, logs and the theme and registration messages show it: "No such file
// or directory (os error 2)".
std::string system_error_text(std::error_code ec);
// An I/O error that carries a system code as above; any other error as its display text.
std::string system_error_text(const EngineError& error);

}  // namespace vyk

template <>
struct fmt::formatter<vyk::EngineError> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const vyk::EngineError& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
