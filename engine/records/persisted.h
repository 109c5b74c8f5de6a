#pragma once
// The root of downloads.json: every download and queue and the next download number.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"
#include "engine/records/queue.h"

namespace vyk {

struct Persisted {
  // The id the next added download receives.
  std::uint64_t next_id = 0;
  // Ascending by id.
  std::vector<DownloadRecord> downloads;
  // In the manager's queue order.
  std::vector<Queue> queues;

  bool operator==(const Persisted&) const = default;
};

void write_json(json::Writer& w, const Persisted& p);
// downloads.json as written: pretty, two-space indentation, no final line feed.
std::string serialize_persisted(const Persisted& p);

// Writes downloads.json again and again, to the very text serialize_persisted gives, with less
// work: each download's text is kept beside a copy of the record it was written from, and a
// download equal to that copy is not written again. The downloads of a long history hardly ever
// change, so a save while downloads run costs a comparison for each of them and the writing of the
// running ones. One text at a time: begin, the downloads, the queues, then text.
class PersistedText {
 public:
  void begin(std::uint64_t next_id);
  // The next download, in ascending id order. Compares, and copies a changed record; the writing
  // waits for text(), so that callers may feed records under their locks.
  void add(const DownloadRecord& record);
  void set_queues(std::vector<Queue> queues);
  // The whole file; valid until the next begin. Forgets the downloads not added this time.
  std::string_view text();

 private:
  struct Entry {
    DownloadRecord record;
    std::string text;  // indented for its place in the list; empty when still to be written
    std::uint64_t round = 0;
  };
  std::map<std::uint64_t, Entry> entries_;
  std::vector<Entry*> order_;
  std::uint64_t round_ = 0;
  std::uint64_t next_id_ = 0;
  std::vector<Queue> queues_;
  std::string out_;  // the last text; its buffer serves the next one
};

// All three keys required.
Result<void, json::Error> read_json(const json::Value& v, Persisted& out);
Result<Persisted, json::Error> read_persisted(std::string_view text);

}  // namespace vyk
