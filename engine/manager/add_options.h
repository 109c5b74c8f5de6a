#pragma once
// A request to add one download (the Add dialog, the batch dialog, a browser batch), and its
// JSON form as the pages and the pipe send it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/result.h"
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

// Reads the JSON form: an object whose keys are the field names, or the positional array of the
// values in field order. `url` is required (an empty array lacks it); `start` false and
// `headers` empty when absent; every other field may be absent or null. `start` and `headers`
// are never null, every header is an array of exactly two strings, and integers must fit their
// field. Unknown keys are skipped; a known key given twice fails. Nothing is trimmed or checked
// beyond types: `Manager::add` judges the values.
Result<void, json::Error> read_json(const json::Value& v, AddOptions& out);
Result<AddOptions, json::Error> read_add_options(const json::Value& v);

}  // namespace vyk
