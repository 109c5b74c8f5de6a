#pragma once
// The root of downloads.json: every download and queue and the next download number.

#include <cstdint>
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

// All three keys required.
Result<void, json::Error> read_json(const json::Value& v, Persisted& out);
Result<Persisted, json::Error> read_persisted(std::string_view text);

}  // namespace vyk
