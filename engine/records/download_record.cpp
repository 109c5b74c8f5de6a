/*
 * Names download statuses, combines a record with its live values into a snapshot, and converts
 * records and their parts to and from JSON. One helper writes the keys that the file form and the
 * snapshot form share; each form then adds its own keys to the same object. Reading covers the
 * file form only, since a snapshot is built anew from a record and never parsed.
 */
#include "engine/records/download_record.h"

#include <array>
#include <cmath>
#include <limits>

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"

namespace vyk {

namespace {

// The names are found by position, so their order must match the enumeration exactly.
constexpr const auto& kStatusNames = json::EnumNames<DownloadStatus>::names;

}  // namespace

// The index is not checked: the status must be one of the enumerators.
std::string_view to_string(DownloadStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

// The match is exact: "paused" gives 1, "Paused" gives nothing.
std::optional<std::size_t> download_status_index(std::string_view text) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == text) return i;
  }
  return std::nullopt;
}

std::optional<DownloadStatus> parse_download_status(std::string_view text) {
  // The cast is valid because an index found in the names is also the value of an enumerator.
  if (auto i = download_status_index(text)) return static_cast<DownloadStatus>(*i);
  return std::nullopt;
}

// A status added to the enumeration counts as inactive until it is listed here.
bool is_active(DownloadStatus status) {
  return status == DownloadStatus::Connecting || status == DownloadStatus::Downloading ||
         status == DownloadStatus::Retrying;
}

DownloadSnapshot make_download_snapshot(DownloadRecord record, bool running, double speed,
                                        std::uint32_t connections) {
  DownloadSnapshot snap;
  snap.connections = connections;
  if (running) {
    snap.speed = speed;
    // The speed limit also keeps a stalled download from dividing by zero; its eta stays unknown.
    if (record.size && speed > 1.0) {
      // The count of downloaded bytes may exceed the stated size, and an unsigned subtraction
      // would then wrap to a huge number. Nothing is missing in that case, and the eta becomes 0.
      const std::uint64_t missing =
          *record.size > record.downloaded ? *record.size - record.downloaded : 0;
      // Rounded up so that the eta reaches 0 only when no bytes are missing: 1001 bytes at 500 per
      // second take 2.002 seconds and show as 3.
      const double secs = std::ceil(static_cast<double>(missing) / speed);
      // 2^64 as a double; anything at or above it does not fit.
      constexpr double kLimit = 18446744073709551616.0;
      // Converting a double that the integer type cannot hold is undefined in C++, so the limit is
      // tested before the cast.
      snap.eta = secs >= kLimit ? std::numeric_limits<std::uint64_t>::max()
                                : static_cast<std::uint64_t>(secs);
    }
  }
  // Moved last, because the eta above still reads the record's size and byte count.
  snap.record = std::move(record);
  return snap;
}

// --- JSON forms ---

void write_json(json::Writer& w, const Segment& s) {
  w.begin_object();
  w.field("start", s.start);
  w.field("end", s.end);
  w.field("pos", s.pos);
  w.field("durable", s.durable);
  w.field("active", s.active);
  w.end_object();
}

void write_json(json::Writer& w, const StreamState& s) {
  w.begin_object();
  w.field("media_url", s.media_url);
  w.field("bandwidth", s.bandwidth);
  w.field("segments", s.segments);
  w.field("done", s.done);
  // The writer would turn a non-finite duration into null, which the reader refuses; a sum of
  // piece durations that overflowed is stored as 0 so the file always reads back.
  w.field("duration", std::isfinite(s.duration) ? s.duration : 0.0);
  w.end_object();
}

void write_json(json::Writer& w, const FileStamp& s) {
  w.begin_object();
  w.field("size", s.size);
  w.field("modified", s.modified);
  w.end_object();
}

namespace {

// Writes fields only: the caller opens and closes the object, which lets it add keys of its own
// after these. The order is the same as in the reader of DownloadRecord; keep the two in step.
void write_record_fields(json::Writer& w, const DownloadRecord& r) {
  w.field("id", r.id);
  w.field("url", r.url);
  w.field("final_url", r.final_url);
  w.field("file_name", r.file_name);
  w.field("save_dir", r.save_dir);
  w.field("category", r.category);
  w.field("queue_id", r.queue_id);
  w.field("status", r.status);
  w.field("size", r.size);
  w.field("downloaded", r.downloaded);
  w.field("resumable", r.resumable);
  w.field("etag", r.etag);
  w.field("last_modified", r.last_modified);
  w.field("segments", r.segments);
  w.field("max_connections", r.max_connections);
  w.field("headers", r.headers);
  w.field("referrer", r.referrer);
  w.field("created_at", r.created_at);
  w.field("finished_at", r.finished_at);
  w.field("error", r.error);
  w.field("description", r.description);
  w.field("stream", r.stream);
}

}  // namespace

void write_json(json::Writer& w, const DownloadRecord& r) {
  w.begin_object();
  write_record_fields(w, r);
  // Left out when unknown, unlike the nullable fields of the helper, which are written as null. It
  // stands outside the helper so that snapshots do not carry it.
  if (r.finished_file) w.field("finished_file", *r.finished_file);
  w.end_object();
}

void write_json(json::Writer& w, const DownloadSnapshot& s) {
  w.begin_object();
  // The record's fields go straight into the snapshot's object, not into a nested one, so the live
  // values sit beside them.
  write_record_fields(w, s.record);
  w.field("speed", s.speed);
  w.field("eta", s.eta);
  w.field("connections", s.connections);
  w.end_object();
}

std::string serialize_download_snapshot(const DownloadSnapshot& s) {
  return json::to_json(s);
}

std::string serialize_download_snapshots(const std::vector<DownloadSnapshot>& list) {
  return json::to_json(list);
}

Result<void, json::Error> read_json(const json::Value& v, Segment& out) {
  json::RecordReader r("struct Segment");
  r.required("start", out.start)
      .required("end", out.end)
      .required("pos", out.pos)
      .required("durable", out.durable)
      .ignored("active");
  // Set explicitly because the stored value is skipped: whatever the file or the passed object
  // said, no connection works on a range that was just read.
  out.active = false;
  return r.read(v);
}

Result<void, json::Error> read_json(const json::Value& v, StreamState& out) {
  // No key is required, so a stream state written before its playlist was known, or lacking some
  // keys, still reads.
  json::RecordReader r("struct StreamState");
  r.optional("media_url", out.media_url)
      .optional("bandwidth", out.bandwidth)
      .optional("segments", out.segments)
      .optional("done", out.done)
      .optional("duration", out.duration);
  return r.read(v);
}

Result<void, json::Error> read_json(const json::Value& v, FileStamp& out) {
  json::RecordReader r("struct FileStamp");
  r.required("size", out.size).required("modified", out.modified);
  return r.read(v);
}

Result<void, json::Error> read_json(const json::Value& v, DownloadRecord& out) {
  json::RecordReader r("struct DownloadRecord");
  r.required("id", out.id)
      .required("url", out.url)
      .optional("final_url", out.final_url)
      .required("file_name", out.file_name)
      .required("save_dir", out.save_dir)
      .required("category", out.category)
      .optional("queue_id", out.queue_id)
      .required("status", out.status)
      .optional("size", out.size)
      .required("downloaded", out.downloaded)
      .required("resumable", out.resumable)
      .optional("etag", out.etag)
      .optional("last_modified", out.last_modified)
      .optional("segments", out.segments)
      .optional("max_connections", out.max_connections)
      .optional("headers", out.headers)
      .optional("referrer", out.referrer)
      .required("created_at", out.created_at)
      .optional("finished_at", out.finished_at)
      .optional("error", out.error)
      .optional("description", out.description)
      .optional("stream", out.stream);
  // Returns early on an error, so the stamp below is looked at only once the record itself has
  // been read.
  VYK_TRY_VOID(r.read(v));
  // Not one of the record's places in the positional form, which keeps its length: only an
  // object (as the program writes records) may carry it.
  if (v.kind() == json::Value::Kind::Object) {
    // A missing key and a null both mean that no stamp is known, and neither is an error.
    if (const json::Value* stamp = v.find("finished_file"); stamp != nullptr && !stamp->is_null()) {
      // Read into a local first, so a malformed stamp never reaches the record half filled. The
      // error still fails the whole read, although the other fields of out are set by then; a
      // caller must not use out after a failure.
      FileStamp read;
      VYK_TRY_VOID(read_json(*stamp, read));
      out.finished_file = read;
    }
  }
  return {};
}

// This and the readers below return the value itself in the Result, so a caller gets either a
// complete object or an error, without passing in an object to be filled.
Result<Segment, json::Error> read_segment(const json::Value& v) {
  return json::read_as<Segment>(v);
}

Result<StreamState, json::Error> read_stream_state(const json::Value& v) {
  return json::read_as<StreamState>(v);
}

Result<DownloadRecord, json::Error> read_download_record(const json::Value& v) {
  return json::read_as<DownloadRecord>(v);
}

// Takes JSON text where the overload above takes a value that is already parsed.
Result<DownloadRecord, json::Error> read_download_record(std::string_view text) {
  return json::read_text<DownloadRecord>(text);
}

}  // namespace vyk
