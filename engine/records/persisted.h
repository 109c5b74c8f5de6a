#pragma once
// The root of downloads.json: every download and queue and the next download number.

#include <cstdint>
#include <vector>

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

}  // namespace vyk
