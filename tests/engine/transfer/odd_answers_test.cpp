// Whole downloads against servers that answer in ways no well-behaved server does: heads cut off,
// folded header lines after a failed attempt, answers that are not HTTP, compressed bodies whose
// stream stops early. Each ends either with the server's file, byte for byte, or failed with a text
// that says why; never "completed" otherwise.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "engine/core/engine_error.h"
#include "engine/core/files.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/transfer_texts.h"
#include "tests/engine/transfer/job_harness.h"
#include "tests/support/content_coding.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using test::JobHarness;
using test::RawHttpServer;
using test::Reply;
using test::Request;
using test::TestHttpServer;

constexpr std::uint64_t MiB = 1024 * 1024;
const std::string kWrongRange = "server returned a different byte range than requested";

// A download reported complete holds the server's file, byte for byte.
void expect_completed(const JobHarness& job, const Result<JobOutcome>& outcome,
                      const std::string& content) {
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_EQ(*outcome, JobOutcome::Done);
  EXPECT_EQ(job.record().status, DownloadStatus::Completed);
  const auto bytes = test::read_file(job.final_path());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), content.size());
  EXPECT_TRUE(*bytes == content) << "the file differs from the server's";
}

// A paused download of `content` with its one range untouched, so that a single connection asks
// for it in windows.
void resume_from_start(JobHarness& job, const std::string& url, const std::string& content) {
  job.edit([&](DownloadRecord& r) {
    r.final_url = url;
    r.size = content.size();
    r.resumable = true;
    r.etag = "\"vyk-test-1\"";
    r.segments = {{.start = 0, .end = content.size()}};
  });
  std::filesystem::create_directories(job.record().save_dir);
  auto part = FileHandle::create_empty(job.part_path()).value();
  ASSERT_TRUE(part.set_len(content.size()).ok());
}

// A paused download of `content` whose bytes before `from` are in the part file, with the rest of
// its one range still to come: a single connection asks for it from there.
void resume_at(JobHarness& job, const std::string& url, const std::string& content,
               std::uint64_t from) {
  job.edit([&](DownloadRecord& r) {
    r.final_url = url;
    r.size = content.size();
    r.resumable = true;
    r.etag = "\"vyk-test-1\"";
    r.downloaded = from;
    r.segments = {{.start = 0, .end = content.size(), .pos = from, .durable = from}};
  });
  std::filesystem::create_directories(job.record().save_dir);
  test::write_file(job.part_path(),
                   content.substr(0, from) + std::string(content.size() - from, '\0'));
}

// A download that failed: no file under its name, whatever the part file holds.
void expect_failed(const JobHarness& job, const Result<JobOutcome>& outcome) {
  ASSERT_FALSE(outcome.ok()) << "completed: "
                             << test::read_file(job.final_path()).value_or("<no file>").size()
                             << " bytes";
  EXPECT_FALSE(std::filesystem::exists(job.final_path()));
}

// A retry on the pair whose last request failed, answered with a folded header line right after
// the status line: libcurl 7.88 unfolded it into the header it had stored for the failed answer,
// which was freed by then (a read of freed memory, seen under AddressSanitizer). Every request
// now runs on a handle of its own, so the line has nothing to be folded into, and the answer is
// refused as what it is.
TEST(OddAnswers, AFoldedLineAfterAFailedAttemptReachesNoStaleHeader) {
  const std::string folded = "HTTP/1.1 200 OK\r\n folded\r\nContent-Length: 1\r\n\r\nx";
  const std::pair<const char*, std::string> firsts[] = {
      {"503", "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"},
      {"a redirect to port 99999",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:99999/f\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& [name, first] : firsts) {
    for (const bool keep_alive : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (keep_alive ? ", the connection kept" : ""));
      RawHttpServer server(
          [&](std::size_t n, const std::string&) { return n == 0 ? first : folded; }, false,
          keep_alive);
      JobHarness job(server.url("/f"));
      job.context.transfer.max_retries = 1;
      job.context.transfer.stats->connection_limit = 2;
      const auto outcome = job.run();
      expect_failed(job, outcome);
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().to_string(),
                "network: the server's answer is not valid HTTP (Header without colon)");
      EXPECT_EQ(server.requests(), 2u);
    }
  }
}

// Ranged answers that carry more than the Content-Range they announce, the range being exactly what
// was asked. The range left is longer than one request, so each answer ends before the range
// does: its surplus once landed in the file where the next window belongs, and the download
// completed with the server's junk in it. Now no byte past what a request asked reaches the file,
// and such an answer is a wrong range: retried, and failing the download when it keeps coming.
// Two different lengths fail it at once: where such a body ends is anyone's guess, and the same
// server sends the same head again.
TEST(OddAnswers, AnAnswerLongerThanItsRangeWritesNoByteOfIt) {
  const std::string junk(1000, 'J');
  const auto content = test::make_content(33 * MiB);
  struct Fault {
    const char* name;
    std::function<void(Reply&)> apply;  // on an honest 206 whose body became range + junk
    bool always;  // else only the first ranged answer: the retry gets an honest one
    // The failure's text when the first faulty answer ends the download, whatever a retry gets.
    std::optional<std::string> at_once = std::nullopt;
  } faults[] = {
      {"junk past the range, chunked", [](Reply& r) { r.chunked = true; }, false},
      {"junk past the range, counted in Content-Length", [](Reply&) {}, false},
      {"junk past the range, counted in Content-Length", [](Reply&) {}, true},
      {"a second, shorter Content-Length",
       [&](Reply& r) {
         r.headers.emplace_back("Content-Length", std::to_string(r.body_length() - junk.size()));
         r.headers.emplace_back("Content-Length", std::to_string(r.body_length()));
       },
       false,
       fmt::format(fmt::runtime(transfer_texts::kTwoLengths),
                   fmt::format("{}, {}", 32 * MiB, 32 * MiB + junk.size()))},
      // A slice of what was asked, as some servers hand out, with the junk right past the end its
      // Content-Range names and no length to tell otherwise: the body is held to that end even
      // while the request's window goes on. (The first ranged answer starts at byte 0.)
      {"a slice shorter than asked, junk past its Content-Range, chunked",
       [&](Reply& r) {
         const std::uint64_t slice = (r.body_length() - junk.size()) / 2;
         r.content = std::make_shared<std::string>(r.content->substr(0, slice) + junk);
         r.length = r.content->size();
         r.set_header("Content-Range", fmt::format("bytes 0-{}/{}", slice - 1, content->size()));
         r.chunked = true;
       },
       false},
  };
  const auto file = test::serve_file({.content = content});
  for (const auto& fault : faults) {
    {
      const bool always = fault.always;
      SCOPED_TRACE(testing::Message() << fault.name << (always ? ", always" : ", once"));
      std::atomic<int> faulty{0};
      TestHttpServer server;
      server.route("/f", [&](const Request& request) {
        Reply reply = file(request);
        if (reply.status != 206 || (!always && faulty++ > 0)) return reply;
        auto body = std::make_shared<std::string>(content->substr(reply.offset, *reply.length));
        *body += junk;
        reply.content = std::move(body);
        reply.offset = 0;
        reply.length = reply.content->size();
        fault.apply(reply);
        return reply;
      });
      JobHarness job(server.url("/f"));
      job.context.transfer.stats->connection_limit = 1;
      job.context.transfer.max_retries = 1;
      resume_from_start(job, server.url("/f"), *content);
      const auto outcome = job.run();
      if (fault.at_once) {
        expect_failed(job, outcome);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().to_string(), *fault.at_once);
        EXPECT_EQ(faulty.load(), 1);
        continue;
      }
      if (!always) {
        expect_completed(job, outcome, *content);
        continue;
      }
      expect_failed(job, outcome);
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().to_string(), kWrongRange);
    }
  }
}

// Answers that are not HTTP, or not all of it: a banner of another protocol, bytes, a status line
// of no known version, a head that breaks off. The link is fine and the server is not, so each is
// a network failure, retried as one, and its text says what the server did. A redirect to a
// scheme the client does not follow names that scheme, the one of the Location it would follow.
TEST(OddAnswers, AnAnswerThatIsNotHttpIsTheServersFailure) {
  const std::string not_http = "network: the server's answer is not HTTP";
  const std::string cut_off =
      "network: the server closed the connection before the end of its answer's head";
  struct Case {
    const char* name;
    std::string answer;
    bool greet;  // sent as soon as the connection opens, before any request
    std::string text;
    bool retried;
  } cases[] = {
      {"an SSH banner", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", true, not_http, true},
      {"bytes", std::string("\x00\x01\x02\xff\xfe\x80garbage\r\n\r\n", 18), false, not_http, true},
      {"status 2000", "HTTP/1.1 2000 OK\r\nContent-Length: 1\r\n\r\nx", false, not_http, true},
      {"HTTP/9.9", "HTTP/9.9 200 OK\r\nContent-Length: 1\r\n\r\nx", false, not_http, true},
      {"ICY", "ICY 200 OK\r\nContent-Length: 1\r\n\r\nx", false, not_http, true},
      {"no status", "HTTP/1.1 \r\nContent-Length: 1\r\n\r\nx", false, not_http, true},
      {"a head cut after its status line", "HTTP/1.1 200 OK\r\n", false, cut_off, true},
      {"a head cut inside a name", "HTTP/1.1 200 OK\r\nContent-Len", false, cut_off, true},
      {"a redirect to ftp",
       "HTTP/1.1 302 Found\r\nLocation: ftp://x/f\r\nContent-Length: 0\r\n\r\n", false,
       "invalid URL: unsupported scheme ftp", false},
      {"a redirect to ftp, then another Location",
       "HTTP/1.1 302 Found\r\nLocation: ftp://x/f\r\nLocation: http://x/g\r\n"
       "Content-Length: 0\r\n\r\n",
       false, "invalid URL: unsupported scheme ftp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](std::size_t, const std::string&) { return c.answer; }, c.greet);
    JobHarness job(server.url("/f"));
    job.context.transfer.max_retries = 1;
    const auto outcome = job.run();
    expect_failed(job, outcome);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_string(), c.text);
    EXPECT_EQ(outcome.error().is_transient(), c.retried);
    EXPECT_EQ(server.requests(), c.retried ? 2u : 1u);
  }
}

// A head that broke off is no answer at all: the retry that follows gets the file, and the
// download holds it whole, never the empty file the broken head once completed as.
TEST(OddAnswers, AHeadCutOffIsRetriedLikeAnEarlyClose) {
  const auto content = test::make_content(100 * 1024);
  const std::string whole =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content->size()) + "\r\n\r\n" +
      *content;
  for (const std::string cut : {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Len"}) {
    SCOPED_TRACE(cut);
    RawHttpServer server([&](std::size_t n, const std::string&) { return n == 0 ? cut : whole; });
    JobHarness job(server.url("/f"));
    job.context.transfer.max_retries = 1;
    expect_completed(job, job.run(), *content);
    EXPECT_EQ(server.requests(), 2u);
  }
}


// A compressed body whose stream stops before its end decodes to part of the file, and libcurl
// reports nothing. With a length or chunks that all came, the server sent the cut stream as its
// answer and would again: the download fails at once. A body that only the close ended may have
// lost its end on the way: it is retried, and the retry's whole stream completes. Whole streams
// complete with the decoded file however their end is marked.
TEST(OddAnswers, ACompressedStreamCutShortFails) {
  // Larger than a pair's body buffer, so the stream is followed over many reads.
  const auto content = test::make_content(3 * MiB);
  const std::string cut_text =
      "the server's compressed answer was cut off before its end and cannot be decoded whole";
  enum class Framing { Length, Chunked, Close };
  const auto answer = [](std::string_view coding, const std::string& body, Framing framing) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: " + std::string(coding) + "\r\n";
    if (framing == Framing::Length)
      return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (framing == Framing::Close) return head + "\r\n" + body;
    // Chunks of 1000 bytes, so that a chunk's framing falls inside the compressed stream.
    std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 1000) {
      const std::string part = body.substr(at, 1000);
      chunked += fmt::format("{:x}\r\n", part.size()) + part + "\r\n";
    }
    return chunked + "0\r\n\r\n";
  };
  struct Case {
    const char* coding;
    Framing framing;
    bool cut;  // the first answer's stream stops halfway; later answers are whole
    std::optional<std::string> text;  // the failure's, or none for a completed download
    std::size_t requests;
  } cases[] = {
      {"gzip", Framing::Length, true, cut_text, 1},
      {"br", Framing::Length, true, cut_text, 1},
      {"gzip", Framing::Chunked, true, cut_text, 1},
      {"br", Framing::Chunked, true, cut_text, 1},
      {"gzip", Framing::Close, true, std::nullopt, 2},
      {"br", Framing::Close, true, std::nullopt, 2},
      {"gzip", Framing::Length, false, std::nullopt, 1},
      {"br", Framing::Length, false, std::nullopt, 1},
      {"gzip", Framing::Chunked, false, std::nullopt, 1},
      {"br", Framing::Chunked, false, std::nullopt, 1},
      {"gzip", Framing::Close, false, std::nullopt, 1},
      {"br", Framing::Close, false, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const char* framing_names[] = {"a length", "chunks", "the close"};
    SCOPED_TRACE(testing::Message() << c.coding << " ended by " << framing_names[int(c.framing)]
                                    << (c.cut ? ", cut" : ", whole"));
    const std::string encoded = test::encode_content(*content, c.coding);
    const std::string cut = answer(c.coding, encoded.substr(0, encoded.size() / 2), c.framing);
    const std::string whole = answer(c.coding, encoded, c.framing);
    RawHttpServer server(
        [&](std::size_t n, const std::string&) { return n == 0 && c.cut ? cut : whole; });
    JobHarness job(server.url("/f"));
    job.context.transfer.max_retries = 1;
    const auto outcome = job.run();
    if (c.text) {
      expect_failed(job, outcome);
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().to_string(), *c.text);
      EXPECT_FALSE(outcome.error().is_transient());
    } else {
      expect_completed(job, outcome, *content);
    }
    EXPECT_EQ(server.requests(), c.requests);
  }
}

// The bytes a request asks for, from its Range header ("bytes=first-last" or "bytes=first-").
struct AskedRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};
std::optional<AskedRange> asked_range(const std::string& head) {
  const auto at = head.find("\r\nRange: bytes=");
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + std::string_view("\r\nRange: bytes=").size();
  const std::string value = head.substr(from, head.find("\r\n", from) - from);
  const auto dash = value.find('-');
  AskedRange asked{.first = std::stoull(value.substr(0, dash)), .last = std::nullopt};
  if (dash + 1 < value.size()) asked.last = std::stoull(value.substr(dash + 1));
  return asked;
}

std::string chunked(const std::string& body) {
  return fmt::format("{:x}\r\n", body.size()) + body + "\r\n0\r\n\r\n";
}

// A 206 that says it carries bytes [first, first + body size) of a file of `total` bytes, with the
// validator the downloads record.
std::string partial(std::uint64_t first, std::uint64_t total, const std::string& body) {
  return fmt::format(
             "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\n"
             "Content-Length: {}\r\nETag: \"vyk-test-1\"\r\n\r\n",
             first, first + body.size() - 1, total, body.size()) +
         body;
}

// Answers whose bytes are not the range asked: bytes the connection held before its request, one
// range in several parts, a part that does not say which, a range past its own total, a compressed
// file of another length than its range, two lengths. Each once completed with bytes from the wrong
// place (or none of the file's); now the answer is never written: the download fails with a text
// that says what the server sent, retried as a wrong range (or at once where the same server
// sends the same again), or it completes with the server's file when the right bytes came too.
TEST(OddAnswers, AnAnswerThatIsNotTheRangeAskedIsNeverWritten) {
  const auto content = test::make_content(1 * MiB);
  // Larger than one request's window, so that a second request follows on the kept connection.
  const auto large = test::make_content(33 * MiB, 2);
  const std::string boundary = "VYKBOUNDARY";
  // One range as a multipart/byteranges body: the framing around the range's bytes.
  const auto multipart = [&](const std::string& file, std::uint64_t first, std::uint64_t last) {
    const std::string body = fmt::format(
                                 "--{}\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Range: bytes {}-{}/{}\r\n\r\n",
                                 boundary, first, last, file.size()) +
                             file.substr(first, last - first + 1) +
                             fmt::format("\r\n--{}--\r\n", boundary);
    return fmt::format(
               "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; "
               "boundary={}\r\nContent-Length: {}\r\nETag: \"vyk-test-1\"\r\n\r\n",
               boundary, body.size()) +
           body;
  };
  // The whole file compressed, as a 206 whose range announces the file's length, its decoded
  // length `decoded` (another length than the range's for a faulty answer).
  const auto compressed = [&](std::size_t decoded, bool with_length) {
    std::string plain = content->substr(0, std::min(decoded, content->size()));
    plain.resize(decoded, 'x');
    const std::string coded = test::encode_content(plain, "gzip");
    const std::string head = fmt::format(
        "HTTP/1.1 206 Partial Content\r\nContent-Encoding: gzip\r\n"
        "Content-Range: bytes 0-{}/{}\r\n",
        content->size() - 1, content->size());
    if (with_length) return head + fmt::format("Content-Length: {}\r\n\r\n", coded.size()) + coded;
    return head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(coded);
  };
  const auto past_size = [&](std::string_view range) {
    return fmt::format(fmt::runtime(transfer_texts::kRangePastSize), range);
  };
  using Answer = std::function<std::string(const AskedRange&)>;
  struct Case {
    const char* name;
    std::shared_ptr<const std::string> file;
    std::optional<std::uint64_t> resume_at;  // none: a new download, which probes
    Answer answer;
    std::optional<std::string> text;  // the failure's, or none: completed with the server's file
    bool retried = true;
  } cases[] = {
      {"a forged answer behind the first window's, held before the second request", large, 0,
       [&](const AskedRange& r) {
         const std::uint64_t end = r.last.value_or(large->size() - 1) + 1;
         std::string answer =
             partial(r.first, large->size(), large->substr(r.first, end - r.first));
         // The rest of the file as zeros, in the same write as the end of the honest answer.
         if (r.first == 0 && end < large->size())
           answer += partial(end, large->size(), std::string(large->size() - end, '\0'));
         return answer;
       },
       std::nullopt},
      {"several parts for the first request", content, std::nullopt,
       [&](const AskedRange&) { return multipart(*content, 0, content->size() - 1); },
       std::string(transfer_texts::kSeveralParts)},
      {"several parts for a later range", content, 300'000,
       [&](const AskedRange& r) {
         return multipart(*content, r.first, r.last.value_or(content->size() - 1));
       },
       std::string(transfer_texts::kSeveralParts)},
      {"no Content-Range, the whole file from byte 0 for a later range", content, 300'000,
       [&](const AskedRange&) {
         return fmt::format(
                    "HTTP/1.1 206 Partial Content\r\nContent-Length: {}\r\n"
                    "ETag: \"vyk-test-1\"\r\n\r\n",
                    content->size()) +
                *content;
       },
       fmt::format(fmt::runtime(transfer_texts::kPartOfOtherLength), content->size(),
                   content->size() - 300'000)},
      {"no Content-Range, exactly the range asked", content, 300'000,
       [&](const AskedRange& r) {
         const std::uint64_t last = r.last.value_or(content->size() - 1);
         return fmt::format(
                    "HTTP/1.1 206 Partial Content\r\nContent-Length: {}\r\n"
                    "ETag: \"vyk-test-1\"\r\n\r\n",
                    last - r.first + 1) +
                content->substr(r.first, last - r.first + 1);
       },
       std::nullopt},
      {"bytes 0-99/50", content, std::nullopt,
       [&](const AskedRange&) {
         return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/50\r\n"
                "Content-Length: 100\r\n\r\n" +
                content->substr(0, 100);
       },
       past_size("bytes 0-99/50")},
      {"bytes 0-99/0", content, std::nullopt,
       [&](const AskedRange&) {
         return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/0\r\n"
                "Content-Length: 100\r\n\r\n" +
                content->substr(0, 100);
       },
       past_size("bytes 0-99/0")},
      {"compressed, decoding to 1000 bytes fewer than its range", content, std::nullopt,
       [&](const AskedRange&) { return compressed(content->size() - 1000, false); },
       fmt::format(fmt::runtime(transfer_texts::kDecodedLength), content->size() - 1000,
                   content->size())},
      {"compressed, decoding to 1000 bytes more than its range", content, std::nullopt,
       [&](const AskedRange&) { return compressed(content->size() + 1000, false); },
       fmt::format(fmt::runtime(transfer_texts::kDecodedLength), content->size() + 1000,
                   content->size())},
      {"compressed, its Content-Length not its range's", content, std::nullopt,
       [&](const AskedRange&) { return compressed(content->size() - 1000, true); }, kWrongRange},
      {"compressed, decoding to its range", content, std::nullopt,
       [&](const AskedRange&) { return compressed(content->size(), false); }, std::nullopt},
      {"two different lengths for the whole file", content, std::nullopt,
       [&](const AskedRange&) {
         return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Length: 2000\r\n\r\n" +
                content->substr(0, 1000);
       },
       fmt::format(fmt::runtime(transfer_texts::kTwoLengths), "1000, 2000"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(
        [&](std::size_t, const std::string& head) {
          return c.answer(asked_range(head).value_or(AskedRange{}));
        },
        false, true);
    JobHarness job(server.url("/f"));
    job.context.transfer.stats->connection_limit = 1;
    job.context.transfer.max_retries = 1;
    if (c.resume_at) resume_at(job, server.url("/f"), *c.file, *c.resume_at);
    const auto outcome = job.run();
    if (!c.text) {
      expect_completed(job, outcome, *c.file);
      continue;
    }
    expect_failed(job, outcome);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_string(), *c.text);
    EXPECT_EQ(outcome.error().is_transient(), c.retried);
    EXPECT_EQ(server.requests(), c.retried ? 2u : 1u);
  }
}

}  // namespace
}  // namespace vyk
