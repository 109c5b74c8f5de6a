#pragma once
// How an engine operation's outcome becomes a command's answer: engine failures answer with their
// display text (the answers themselves, done/fail/record_json, are in app/core/command.h).

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/command.h"
#include "engine/core/engine_error.h"

namespace vyk::app {

// An engine operation's outcome as an answer: null or its value's page form on success, the
// error's display text on failure.
inline CommandResult answer(const Result<void>& r) {
  return r.ok() ? done() : fail(r.error().to_string());
}
template <class T>
CommandResult answer(const Result<T>& r) {
  return r.ok() ? CommandResult(record_json(r.value())) : fail(r.error().to_string());
}

}  // namespace vyk::app
