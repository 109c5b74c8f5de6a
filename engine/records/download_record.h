#pragma once
// One download as the system stores and shows it, its byte ranges and stream state, and the
// snapshot in which it reaches the pages.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/result.h"
#include "engine/records/timestamp.h"

namespace vyk {

// In the order of the enumeration; the JSON form is the lower-case name.
enum class DownloadStatus : std::uint8_t {
  Queued,
  Paused,
  Connecting,
  Downloading,
  Retrying,
  Completed,
  Failed,
};

template <>
struct json::EnumNames<DownloadStatus> {
  static constexpr std::array<std::string_view, 7> names = {
      "queued", "paused", "connecting", "downloading", "retrying", "completed", "failed",
  };
};

std::string_view to_string(DownloadStatus status);
// The status named exactly (lower case) by `text`.
std::optional<DownloadStatus> parse_download_status(std::string_view text);
// The number of the status named by `text` (its place in the enumeration).
std::optional<std::size_t> download_status_index(std::string_view text);
// Connecting, downloading and retrying: a task runs for the download.
bool is_active(DownloadStatus status);

// One byte range of a segmented download. Invariant: start <= durable <= pos <= end.
struct Segment {
  std::uint64_t start = 0;
  // One past the last byte; the largest value while the file size is unknown.
  std::uint64_t end = 0;
  // The next byte to be written.
  std::uint64_t pos = 0;
  // Bytes below this are flushed to disk; a resumed download continues here.
  std::uint64_t durable = 0;
  // A connection works on the range now; shown, never read back.
  bool active = false;

  bool operator==(const Segment&) const = default;
};

// The stream (HLS) part of a download.
struct StreamState {
  std::optional<std::string> media_url;
  std::optional<std::uint64_t> bandwidth;
  std::uint32_t segments = 0;
  std::uint32_t done = 0;
  // Total playing time in seconds. A non-finite value is written as 0 so the file reads back.
  double duration = 0.0;

  bool operator==(const StreamState&) const = default;
};

// The finished file as its download left it: its length and when its content last changed, taken
// when it got its final name (and again after a move that copied it). Whatever stands at the name
// later and differs is not the download's file, and "remove with files" leaves it.
struct FileStamp {
  std::uint64_t size = 0;
  Timestamp modified{};

  bool operator==(const FileStamp&) const = default;
};

// A request header as (name, value).
using HeaderPair = std::pair<std::string, std::string>;

struct DownloadRecord {
  std::uint64_t id = 0;
  std::string url;
  std::optional<std::string> final_url;
  std::string file_name;
  std::string save_dir;
  std::string category;
  std::optional<std::uint64_t> queue_id;
  DownloadStatus status = DownloadStatus::Paused;
  std::optional<std::uint64_t> size;
  std::uint64_t downloaded = 0;
  bool resumable = false;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  // Ascending by start; empty before the first probe, after completion and for a stream.
  std::vector<Segment> segments;
  std::optional<std::uint32_t> max_connections;
  std::vector<HeaderPair> headers;
  std::optional<std::string> referrer;
  Timestamp created_at{};
  std::optional<Timestamp> finished_at;
  std::optional<std::string> error;
  std::optional<std::string> description;
  std::optional<StreamState> stream;
  // Kept in the file form only, and only once known: older files have no such key, and the pages
  // never see it.
  std::optional<FileStamp> finished_file;

  bool operator==(const DownloadRecord&) const = default;
};

// A record copied under its lock plus the live values the pages show.
struct DownloadSnapshot {
  DownloadRecord record;
  double speed = 0.0;
  std::optional<std::uint64_t> eta;
  std::uint32_t connections = 0;
};

// Builds the snapshot of `record`. Without a running task the speed is 0 and the eta unknown;
// with one, the eta is the missing bytes over the speed, rounded up, when the size is known and
// the speed above 1 byte per second.
DownloadSnapshot make_download_snapshot(DownloadRecord record, bool running, double speed,
                                        std::uint32_t connections);

// JSON forms. The file form (downloads.json) and the page form (snapshots) have the same keys in
// the same order; a nullable field that is absent is written as null.
void write_json(json::Writer& w, const Segment& s);
void write_json(json::Writer& w, const StreamState& s);
void write_json(json::Writer& w, const FileStamp& s);
void write_json(json::Writer& w, const DownloadRecord& r);
// The 22 record keys, then speed, eta and connections.
void write_json(json::Writer& w, const DownloadSnapshot& s);

// Compact JSON of one snapshot, or of a list of them as an array.
std::string serialize_download_snapshot(const DownloadSnapshot& s);
std::string serialize_download_snapshots(const std::vector<DownloadSnapshot>& list);

Result<void, json::Error> read_json(const json::Value& v, Segment& out);
Result<void, json::Error> read_json(const json::Value& v, StreamState& out);
Result<void, json::Error> read_json(const json::Value& v, FileStamp& out);
Result<void, json::Error> read_json(const json::Value& v, DownloadRecord& out);

Result<Segment, json::Error> read_segment(const json::Value& v);
Result<StreamState, json::Error> read_stream_state(const json::Value& v);
Result<DownloadRecord, json::Error> read_download_record(const json::Value& v);
Result<DownloadRecord, json::Error> read_download_record(std::string_view text);

}  // namespace vyk
