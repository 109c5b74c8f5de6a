#pragma once
// A request to add one download (the Add dialog, the batch dialog, a browser batch).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/records/download_record.h"

namespace vyk {

struct AddOptions {
  std::string url{};
  std::optional<std::string> file_name{};
  std::optional<std::string> save_dir{};
  std::optional<std::string> category{};
  std::optional<std::uint64_t> queue_id{};
  bool start = false;
  std::optional<std::uint32_t> max_connections{};
  std::vector<HeaderPair> headers{};
  std::optional<std::string> referrer{};
  std::optional<std::string> description{};
  // The address of the chosen quality of a stream (an HLS media playlist).
  std::optional<std::string> variant{};
};

}  // namespace vyk
