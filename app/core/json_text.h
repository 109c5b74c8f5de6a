#pragma once
// JSON that crosses to the pages (command results, event payloads) as written text. Records are
// written once, by their own writers and in their fields' order, and the shell hands the text to
// the pages as it is: a list of thousands of downloads, or a progress event twice a second, is
// never parsed back into a document and written again on the main thread.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/core/json_write.h"

namespace vyk::app {

struct JsonText {
  std::string text = "null";

  JsonText() = default;
  // A generic value (sorted keys); text that is not UTF-8 is written with U+FFFD, never thrown.
  JsonText(const nlohmann::json& value)  // NOLINT: implicit by design
      : text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {}
  // Text that a record writer has already produced.
  static JsonText written(std::string text) {
    JsonText out;
    out.text = std::move(text);
    return out;
  }
  // The value read back, for tests and for the few callers that must look inside.
  nlohmann::json parse() const { return nlohmann::json::parse(text); }
};

// A record as a command's result, written by the record's own writer (the form the state files
// and the events use: every nullable field present, fields in their declared order).
template <class T>
JsonText record_json(const T& record) {
  return JsonText::written(json::to_json(record));
}

}  // namespace vyk::app
