// The download record's JSON forms: round trips through the file form and the page form, the
// reading rules of its fields, and the snapshot's live values.
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"
#include "engine/records/download_record.h"

namespace {

using namespace std::chrono;
using vyk::DownloadRecord;
using vyk::DownloadSnapshot;
using vyk::DownloadStatus;
using vyk::Segment;
using vyk::StreamState;
using vyk::Timestamp;

// Builds an expected instant by adding the time of day and an optional fraction to a calendar
// date. sys_days counts days in UTC, so the results don't depend on the time zone of the machine
// running the tests.
Timestamp at(year_month_day d, hours h, minutes m, seconds s, nanoseconds frac = nanoseconds(0)) {
  return Timestamp(sys_days(d)) + h + m + s + frac;
}

// Holds just the nine keys a record can't be read without; ReadingRules drops them one at a time
// and expects an error for each. with() and without() edit this text, so a case differs from a
// readable record only in the key it changes.
constexpr const char* kMinimal = R"({
  "id": 7, "url": "https://example.com/a.zip", "file_name": "a.zip", "save_dir": "/d",
  "category": "Compressed", "status": "paused", "downloaded": 0, "resumable": false,
  "created_at": "2025-03-01T12:30:05Z"
})";

DownloadRecord minimal() {
  auto r = vyk::read_download_record(std::string_view(kMinimal));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
  // function that returns a record. The streamed r.error() is evaluated only when the check fails.
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? r.value() : DownloadRecord{};
}

// A download in progress, filled with values that test the writer's escaping: quotes in the URL
// and etag, a tab in a header, a newline in the description and a non-ASCII file name. The
// repeated Cookie header would lose an entry if headers were kept as a map.
DownloadRecord segmented() {
  DownloadRecord r;
  r.id = 12;
  r.url = "https://example.com/file.iso?x=\"1\"";
  r.final_url = "https://cdn.example.com/file.iso";
  r.file_name = "file \u00e9.iso";
  r.save_dir = "/home/me/Downloads/Vyk/Compressed";
  r.category = "Compressed";
  r.queue_id = 2;
  r.status = DownloadStatus::Downloading;
  r.size = 1'000'000;
  r.downloaded = 3000;
  r.resumable = true;
  r.etag = "\"abc\"";
  r.last_modified = "Wed, 21 Oct 2015 07:28:00 GMT";
  // The fields are start, end, pos, durable and active, with end exclusive: the second segment
  // starts at 500'000, where the first one stops. The positions agree with downloaded: 2000 bytes
  // in the first plus 501'000 - 500'000 = 1000 in the second make 3000. The first is active, which
  // as_read_back() has to clear before comparing.
  r.segments = {{0, 500'000, 2000, 1024, true}, {500'000, 1'000'000, 501'000, 501'000, false}};
  r.max_connections = 8;
  r.headers = {{"Cookie", "a=1"}, {"Cookie", "b=2"}, {"X-Line", "tab\there"}};
  r.referrer = "https://example.com/";
  r.created_at = at(2025y / March / 1, 12h, 30min, 5s, 120ms);
  r.error = "network: timed out";
  r.description = "a note\nwith two lines";
  return r;
}

// A finished stream with values at the edges of what the JSON form must carry. The two times have
// fractions of a microsecond and of 100 ns, so a writer that cut them to milliseconds would fail
// the round trip.
DownloadRecord stream_record() {
  DownloadRecord r;
  r.id = 3;
  r.url = "https://example.com/master.m3u8";
  r.file_name = "video.ts";
  r.save_dir = "/v";
  r.category = "Videos";
  r.status = DownloadStatus::Completed;
  // The largest 64-bit value fits neither a signed 64-bit integer nor a double exactly, so it
  // comes back equal only if it is written and read as an unsigned integer throughout.
  r.size = std::numeric_limits<std::uint64_t>::max();
  r.downloaded = 42;
  r.resumable = true;
  r.created_at = at(2024y / February / 29, 23h, 59min, 59s, 1us);
  r.finished_at = at(2024y / March / 1, 0h, 0min, 0s, 100ns);
  r.stream = StreamState{"https://example.com/720p.m3u8", 2'500'000, 120, 120, 719.25};
  return r;
}

// What reading gives back for a record: every segment inactive.
DownloadRecord as_read_back(DownloadRecord r) {
  // The record was passed by value, so clearing the flags here leaves the caller's copy as it was.
  for (auto& s : r.segments) s.active = false;
  return r;
}

// Writes each record in both forms, reads it back and compares whole records, so a field missed by
// either the writer or the reader shows up as a difference once a case gives it a value other than
// its default.
TEST(DownloadRecordJson, RoundTripsThroughTheFileAndPageForms) {
  const std::vector<std::pair<const char*, DownloadRecord>> cases = {
      {"minimal", minimal()},
      {"segmented", segmented()},
      {"stream", stream_record()},
      {"default", DownloadRecord{}},
  };
  for (const auto& [name, record] : cases) {
    SCOPED_TRACE(name);
    const std::string file_form = vyk::json::to_json(record, vyk::json::Layout::Pretty);
    auto from_file = vyk::read_download_record(std::string_view(file_form));
    ASSERT_TRUE(from_file.ok()) << from_file.error().to_string();
    EXPECT_EQ(from_file.value(), as_read_back(record));

    // The page form carries the same record keys; the live keys are unknown to the reader.
    const std::string page_form =
        vyk::serialize_download_snapshot(vyk::make_download_snapshot(record, true, 10.0, 2));
    // Compares the position of the first newline or space with that of the first space. They
    // differ only if a newline comes first, as it does when a line break follows the opening
    // brace. Spaces inside values such as the file name do no harm, and with neither character
    // present both searches give npos.
    EXPECT_EQ(page_form.find_first_of("\n "), page_form.find(' ')) << "compact form";
    auto from_page = vyk::read_download_record(std::string_view(page_form));
    ASSERT_TRUE(from_page.ok()) << from_page.error().to_string();
    EXPECT_EQ(from_page.value(), as_read_back(record));
  }
}

// Compares the complete text, so key order matters as well as content. Absent optional values are
// written as null and empty lists as [], never left out. A new record key changes this text and
// also the element count expected in ReadValues.
TEST(DownloadRecordJson, MinimalRecordIsWrittenBackWithAllKeysInOrder) {
  const DownloadRecord r = minimal();
  EXPECT_FALSE(r.final_url || r.queue_id || r.size || r.etag || r.last_modified ||
               r.max_connections || r.referrer || r.finished_at || r.error || r.description ||
               r.stream);
  EXPECT_TRUE(r.segments.empty());
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(vyk::json::to_json(r),
            R"({"id":7,"url":"https://example.com/a.zip","final_url":null,"file_name":"a.zip",)"
            R"("save_dir":"/d","category":"Compressed","queue_id":null,"status":"paused",)"
            R"("size":null,"downloaded":0,"resumable":false,"etag":null,"last_modified":null,)"
            R"("segments":[],"max_connections":null,"headers":[],"referrer":null,)"
            R"("created_at":"2025-03-01T12:30:05Z","finished_at":null,"error":null,)"
            R"("description":null,"stream":null})");
}

// Replaces the value of one key of the minimal record (or adds the key).
std::string with(const std::string& key, const std::string& value) {
  // The old key is erased first so that the result doesn't hold it twice. The new value is then
  // spliced in as raw text before the closing brace: with("id", "7.0") ends in ,"id":7.0}. Parsing
  // and dumping the value instead would lose its spelling, turning 1e3 into 1000.0, and the number
  // cases depend on that spelling.
  auto j = nlohmann::json::parse(kMinimal);
  j.erase(key);
  std::string text = j.dump();
  text.insert(text.size() - 1, ",\"" + key + "\":" + value);
  return text;
}

// The key must be one that kMinimal contains; erasing an absent key does nothing and the text
// would still read.
std::string without(const std::string& key) {
  auto j = nlohmann::json::parse(kMinimal);
  j.erase(key);
  return j.dump();
}

TEST(DownloadRecordJson, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  // The rules pinned here: a list may be missing but not null, an integer is accepted for a
  // floating-point field but 7.0 is not accepted for an integer one, and unknown keys are skipped
  // at each level. Errors inside nested values carry their path, as in segments[0].durable.
  // 4294967296 is 2^32, one more than a u32 can hold.
  const std::vector<Case> cases = {
      {"status paused", with("status", R"("paused")"), ""},
      {"status Paused", with("status", R"("Paused")"),
       "status: unknown variant `Paused`, expected one of `queued`, `paused`, `connecting`, "
       "`downloading`, `retrying`, `completed`, `failed`"},
      {"status stopped", with("status", R"("stopped")"), "unknown variant `stopped`"},
      {"status as a number", with("status", "1"), "status: invalid type: integer `1`"},
      {"missing id", without("id"), "missing field `id`"},
      {"missing url", without("url"), "missing field `url`"},
      {"missing file_name", without("file_name"), "missing field `file_name`"},
      {"missing save_dir", without("save_dir"), "missing field `save_dir`"},
      {"missing category", without("category"), "missing field `category`"},
      {"missing status", without("status"), "missing field `status`"},
      {"missing downloaded", without("downloaded"), "missing field `downloaded`"},
      {"missing resumable", without("resumable"), "missing field `resumable`"},
      {"missing created_at", without("created_at"), "missing field `created_at`"},
      {"segment without durable", with("segments", R"([{"start":0,"end":10,"pos":5}])"),
       "segments[0]: missing field `durable`"},
      {"segments null", with("segments", "null"), "segments: invalid type: null"},
      {"headers null", with("headers", "null"), "headers: invalid type: null"},
      {"segment field null", with("segments", R"([{"start":0,"end":10,"pos":5,"durable":null}])"),
       "segments[0].durable: invalid type: null"},
      {"stream count null", with("stream", R"({"segments":null})"),
       "stream.segments: invalid type: null"},
      {"stream duration null", with("stream", R"({"duration":null})"),
       "stream.duration: invalid type: null"},
      {"stream duration an integer", with("stream", R"({"duration":3})"), ""},
      {"headers as bare strings", with("headers", R"(["Cookie","a=1"])"),
       "headers[0]: invalid type: string \"Cookie\", expected a tuple of size 2"},
      {"header of one string", with("headers", R"([["Cookie"]])"),
       "headers[0]: invalid length 1, expected a tuple of size 2"},
      {"id with a fraction", with("id", "7.0"), "id: invalid type: floating point `7.0`"},
      {"size with an exponent", with("size", "1e3"), "size: invalid type: floating point"},
      {"max_connections above u32", with("max_connections", "4294967296"),
       "max_connections: invalid value: integer `4294967296`, expected u32"},
      {"downloaded negative", with("downloaded", "-5"), "downloaded: invalid value: integer `-5`"},
      {"resumable as a number", with("resumable", "1"), "resumable: invalid type: integer `1`"},
      {"created_at not RFC 3339", with("created_at", R"("2025-03-01 12:30")"),
       "created_at: invalid value"},
      {"created_at a number", with("created_at", "0"), "created_at: invalid type: integer `0`"},
      {"url null", with("url", "null"), "url: invalid type: null, expected a string"},
      {"unknown keys anywhere",
       with("stream", R"({"x":{"y":[1]},"media_url":null})").insert(1, R"("extra":[null],)"), ""},
      {"unknown key in a segment",
       with("segments", R"([{"start":0,"end":10,"pos":5,"durable":5,"other":{}}])"), ""},
      {"not an object", R"("record")", "expected struct DownloadRecord"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = vyk::read_download_record(std::string_view(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // Matches a fragment of the message, so a case may give only the part that matters to it,
      // with or without the list of expected variants.
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    }
  }
}

// Checks what accepted input turns into, where ReadingRules mostly checks whether it is accepted
// at all.
TEST(DownloadRecordJson, ReadValues) {
  // An offset is converted to UTC and written back with "Z".
  auto offset = vyk::read_download_record(with("created_at", R"("2024-01-01T03:30:00+03:30")"));
  ASSERT_TRUE(offset.ok());
  // 03:30 at an offset of +03:30 is midnight UTC on the same day.
  EXPECT_EQ(offset.value().created_at, at(2024y / January / 1, 0h, 0min, 0s));
  EXPECT_NE(vyk::json::to_json(offset.value()).find(R"("created_at":"2024-01-01T00:00:00Z")"),
            std::string::npos);

  // An active segment reads back inactive.
  auto active = vyk::read_download_record(
      with("segments", R"([{"start":0,"end":10,"pos":5,"durable":4,"active":true}])"));
  ASSERT_TRUE(active.ok());
  // pos 5 and durable 4 differ on purpose, so reading one into the other would be noticed.
  EXPECT_EQ(active.value().segments, (std::vector<Segment>{{0, 10, 5, 4, false}}));

  // Two headers with one name stay, in order.
  auto headers = vyk::read_download_record(with("headers", R"([["A","1"],["A","2"]])"));
  ASSERT_TRUE(headers.ok());
  EXPECT_EQ(headers.value().headers, (std::vector<vyk::HeaderPair>{{"A", "1"}, {"A", "2"}}));

  // Null and missing stream: none; an empty object: a new stream state.
  auto null_stream = vyk::read_download_record(with("stream", "null"));
  ASSERT_TRUE(null_stream.ok());
  EXPECT_FALSE(null_stream.value().stream.has_value());
  auto empty_stream = vyk::read_download_record(with("stream", "{}"));
  ASSERT_TRUE(empty_stream.ok());
  ASSERT_TRUE(empty_stream.value().stream.has_value());
  EXPECT_EQ(*empty_stream.value().stream, StreamState{});
  // A whole-number duration is still written with its fraction, as 0.0, while the two counts are
  // plain integers.
  EXPECT_EQ(vyk::json::to_json(*empty_stream.value().stream),
            R"({"media_url":null,"bandwidth":null,"segments":0,"done":0,"duration":0.0})");

  // The positional form: the values in key order, optional ones may be left off the end.
  auto positional = vyk::read_download_record(std::string_view(
      R"([5, "u", null, "f", "/d", "General", null, "queued", null, 0, true, null, null,
          [[0, 10, 5, 5, true]], null, [["a", "b"]], null, "2025-01-01T00:00:00Z"])"));
  // The array holds 18 of the 22 values and stops at created_at, the last required one;
  // finished_at, error, description and stream are the ones left off. Nested segments and headers
  // are positional too, and the segment's active flag is dropped here just as in the keyed form.
  ASSERT_TRUE(positional.ok()) << positional.error().to_string();
  EXPECT_EQ(positional.value().id, 5u);
  EXPECT_EQ(positional.value().status, DownloadStatus::Queued);
  EXPECT_EQ(positional.value().segments, (std::vector<Segment>{{0, 10, 5, 5, false}}));
  auto short_positional =
      vyk::read_download_record(std::string_view(R"([5, "u", null, "f", "/d", "General"])"));
  // Six values end at category, before the required status, downloaded, resumable and created_at,
  // so the record can't be completed.
  ASSERT_FALSE(short_positional.ok());
  EXPECT_EQ(short_positional.error().message(),
            "invalid length 6, expected struct DownloadRecord with 22 elements");
}

// A sum of piece durations that is not finite must not make downloads.json unreadable.
TEST(DownloadRecordJson, NonFiniteDurationIsStoredAsZero) {
  // JSON has no notation for NaN or the infinities, so the writer must substitute a number that
  // the reader accepts for this field.
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    DownloadRecord r = stream_record();
    r.stream->duration = d;
    for (auto layout : {vyk::json::Layout::Pretty, vyk::json::Layout::Compact}) {
      const std::string text = vyk::json::to_json(r, layout);
      auto back = vyk::read_download_record(std::string_view(text));
      ASSERT_TRUE(back.ok()) << back.error().to_string();
      EXPECT_EQ(back.value().stream->duration, 0.0);
    }
  }
}

TEST(DownloadStatus, StringsAndNumbers) {
  const std::vector<std::pair<DownloadStatus, const char*>> all = {
      {DownloadStatus::Queued, "queued"},         {DownloadStatus::Paused, "paused"},
      {DownloadStatus::Connecting, "connecting"}, {DownloadStatus::Downloading, "downloading"},
      {DownloadStatus::Retrying, "retrying"},     {DownloadStatus::Completed, "completed"},
      {DownloadStatus::Failed, "failed"},
  };
  // The table is in index order, so the loop counter doubles as the expected
  // download_status_index(). Indexes 2 to 4, connecting, downloading and retrying, are the active
  // states; reordering the statuses breaks both checks.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& [status, text] = all[i];
    EXPECT_EQ(vyk::to_string(status), text);
    EXPECT_EQ(vyk::parse_download_status(text), status);
    EXPECT_EQ(vyk::download_status_index(text), i);
    EXPECT_EQ(vyk::is_active(status), i >= 2 && i <= 4) << text;
  }
  EXPECT_FALSE(vyk::parse_download_status("Paused"));
  EXPECT_FALSE(vyk::download_status_index(""));
}

TEST(DownloadSnapshot, LiveValues) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> size;
    std::uint64_t downloaded;
    bool running;
    double speed;
    double want_speed;
    std::optional<std::uint64_t> eta;
  };
  // The eta is the remaining bytes divided by the speed, rounded up: 1 byte at 5 per second is 0.2
  // s and gives 1, and 1000 bytes at 10 give 100. With 1500 of 1000 bytes present it is 0, where a
  // plain unsigned subtraction would wrap to a huge number. A speed of 1.0 or less gives no eta,
  // and without a running task the speed passed in is replaced by 0.
  const std::vector<Case> cases = {
      {"no running task", 1000, 0, false, 50.0, 0.0, std::nullopt},
      {"unknown size", std::nullopt, 0, true, 500.0, 500.0, std::nullopt},
      {"all there", 1000, 1000, true, 5.0, 5.0, 0},
      {"one byte left rounds up", 1000, 999, true, 5.0, 5.0, 1},
      {"exact division", 1000, 0, true, 10.0, 10.0, 100},
      {"speed of one byte per second", 1000, 0, true, 1.0, 1.0, std::nullopt},
      {"no speed", 1000, 0, true, 0.0, 0.0, std::nullopt},
      {"more than the size", 1000, 1500, true, 5.0, 5.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRecord r = minimal();
    r.size = c.size;
    r.downloaded = c.downloaded;
    const DownloadSnapshot s = vyk::make_download_snapshot(r, c.running, c.speed, 3);
    EXPECT_EQ(s.speed, c.want_speed);
    EXPECT_EQ(s.eta, c.eta);
    // The connection count is passed through unchanged, even in the case with no running task.
    EXPECT_EQ(s.connections, 3u);
  }
}

TEST(DownloadSnapshot, PageFormAddsTheLiveKeysAfterTheRecord) {
  const auto idle = vyk::make_download_snapshot(minimal(), false, 0.0, 0);
  const std::string text = vyk::serialize_download_snapshot(idle);
  const std::string tail =
      R"("stream":null,"speed":0.0,"eta":null,"connections":0,"retry_error":null,"retry_in":null})";
  // Must come before the substr() below: with a text shorter than the tail the unsigned difference
  // would wrap, and substr() would throw instead of reporting a failed check.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  const auto running = vyk::make_download_snapshot(minimal(), true, 2.5, 1);
  const std::string list = vyk::serialize_download_snapshots({idle, running});
  auto parsed = nlohmann::json::parse(list);
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), 2u);
  // 2.5 has an exact binary form, so comparing the parsed number for equality is sound.
  EXPECT_EQ(parsed[1]["speed"], 2.5);
  EXPECT_EQ(parsed[1]["connections"], 1);
  EXPECT_EQ(vyk::serialize_download_snapshots({}), "[]");

  // A download waiting to try again tells why and how soon.
  auto waiting = vyk::make_download_snapshot(minimal(), true, 0.0, 0);
  // The retry fields are not arguments of make_download_snapshot(); they start out null, as the
  // idle snapshot's tail shows, and the caller fills them in afterwards.
  waiting.retry_error = "connection refused";
  waiting.retry_in = 16;
  const std::string waiting_text = vyk::serialize_download_snapshot(waiting);
  EXPECT_NE(
      waiting_text.find(R"("connections":0,"retry_error":"connection refused","retry_in":16})"),
      std::string::npos)
      << waiting_text;
}

}  // namespace
