#pragma once
// A record as a command's JSON result: written by its own writer (every nullable field present,
// floats in their shortest form, non-finite as null) and handed over as a generic value.

#include <nlohmann/json.hpp>

#include "engine/core/json_write.h"

namespace vyk::app {

template <class T>
nlohmann::json to_command_json(const T& record) {
  return nlohmann::json::parse(json::to_json(record));
}

}  // namespace vyk::app
