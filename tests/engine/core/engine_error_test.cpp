/*
 * Checks how EngineError sorts failures into those worth retrying, those caused by a lack of file
 * descriptors and the rest, and what text each one shows. Every test walks a table that pairs an
 * error, or an HTTP status to build one from, with the expected answer. The two classifications
 * are tied together: an error that is out of descriptors must not be transient, even when its kind
 * normally is. A new kind of error needs a row in the tables for transience and for text.
 */
#include <gtest/gtest.h>

#include "engine/core/engine_error.h"

using vyk::EngineError;

TEST(EngineError, HttpTransienceByStatus) {
  struct Case {
    std::uint16_t status;
    bool transient;
  };
  // The class of the status does not decide: 500 is transient but 501 and 505 are not, and among
  // the 4xx codes only 408, 425 and 429 are here. The pairs 519/520 and 524/525 pin both edges of
  // the transient codes above 505.
  const Case cases[] = {
      {408, true},  {409, false}, {424, false}, {425, true},  {426, false}, {428, false},
      {429, true},  {500, true},  {501, false}, {502, true},  {503, true},  {504, true},
      {505, false}, {519, false}, {520, true},  {524, true},  {525, false}, {404, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EngineError::http(c.status).is_transient(), c.transient) << c.status;
}

TEST(EngineError, TransienceOfTheOtherKinds) {
  using std::errc;
  struct Case {
    EngineError error;
    bool transient;
  };
  // A network error without a code is transient, while a disk error depends on its code: timed_out
  // can pass by itself, no_space_on_device cannot. The two range errors differ as well: a server
  // without range support will not gain it on a retry, but a mismatched answer may come right.
  const Case cases[] = {
      {EngineError::net("x"), true},
      {EngineError::io(std::make_error_code(errc::timed_out)), true},
      {EngineError::io(std::make_error_code(errc::connection_reset)), true},
      {EngineError::io(std::make_error_code(errc::connection_aborted)), true},
      {EngineError::io(std::make_error_code(errc::interrupted)), true},
      {EngineError::io(std::make_error_code(errc::no_space_on_device)), false},
      {EngineError::io(std::make_error_code(errc::no_such_file_or_directory)), false},
      {EngineError::range_unsupported(), false},
      {EngineError::range_mismatch(), true},
      {EngineError::range_mismatch("the server answered with several parts"), true},
      {EngineError::stalled(), true},
      {EngineError::truncated(), true},
      {EngineError::not_found(), false},
      {EngineError::bad_url("x"), false},
      {EngineError::disk_full(1, 0), false},
      {EngineError::cancelled(), false},
      {EngineError::playlist(), false},
      {EngineError::other("x"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.is_transient(), c.transient) << c.error.debug_string();
}

// Running out of descriptors is the process's shortage, from a file open or from a connection's
// socket: never retried against the server (the download waits for descriptors instead).
TEST(EngineError, OutOfDescriptors) {
  using std::errc;
  struct Case {
    EngineError error;
    bool out_of_descriptors;
  };
  // The code decides, never the message, so "Too many open files" as plain text does not count.
  // The code must also be compared as a condition, not as a number: EMFILE in the system category
  // matches too_many_files_open, while the same number in the iostream category means something
  // else.
  const Case cases[] = {
      {EngineError::io(std::make_error_code(errc::too_many_files_open)), true},
      {EngineError::io(std::make_error_code(errc::too_many_files_open_in_system)), true},
      {EngineError::io(std::error_code(EMFILE, std::system_category())), true},
      {EngineError::net("could not connect", std::make_error_code(errc::too_many_files_open)),
       true},
      {EngineError::net("could not connect",
                        std::make_error_code(errc::too_many_files_open_in_system)),
       true},
      {EngineError::net("Too many open files"), false},
      {EngineError::net("x", std::make_error_code(errc::connection_refused)), false},
      {EngineError::io(std::make_error_code(errc::no_space_on_device)), false},
      {EngineError::other("Too many open files"), false},
      {EngineError::io(std::error_code(EMFILE, std::iostream_category())), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.is_out_of_descriptors(), c.out_of_descriptors) << c.error.debug_string();
    // This matters for the net rows, which would be transient by their kind; the descriptor check
    // has to win over it.
    if (c.out_of_descriptors) {
      EXPECT_FALSE(c.error.is_transient()) << c.error.debug_string();
    }
  }
  // The counterpart: a network error carrying some other code stays transient, so having a code is
  // not what stops the retry.
  EXPECT_TRUE(EngineError::net("x", std::make_error_code(errc::connection_refused)).is_transient());
}

TEST(EngineError, DisplayTexts) {
  struct Case {
    EngineError error;
    const char* text;
  };
  // Status 599 has no reason phrase, so its text ends in the space that would precede one. The
  // disk_full arguments are the bytes needed, then the bytes free.
  const Case cases[] = {
      {EngineError::net("timeout"), "network: timeout"},
      {EngineError::io({}, "gone"), "disk: gone"},
      {EngineError::http(404), "server returned HTTP 404 Not Found"},
      {EngineError::http(599), "server returned HTTP 599 "},
      {EngineError::range_unsupported(),
       "server does not support resuming this file (or the file changed on the server)"},
      {EngineError::range_mismatch(), "server returned a different byte range than requested"},
      // A wrong range that says what came says only that.
      {EngineError::range_mismatch("the server answered with several parts"),
       "the server answered with several parts"},
      {EngineError::stalled(), "no data received for too long"},
      {EngineError::truncated(), "server closed the connection early"},
      {EngineError::not_found(), "download not found"},
      {EngineError::bad_url("relative URL without a base"), "invalid URL: relative URL without a base"},
      {EngineError::disk_full(1000, 10), "not enough disk space: need 1000 bytes, 10 free"},
      {EngineError::cancelled(), "cancelled"},
      {EngineError::playlist(), "HLS playlist"},
      {EngineError::other("stop the download first"), "stop the download first"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  // The fmt formatter must give the same text as to_string(), so log lines and messages agree.
  EXPECT_EQ(fmt::format("{}", EngineError::stalled()), "no data received for too long");
}
