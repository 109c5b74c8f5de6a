#pragma once
// How a command body answers: a JSON result (null for commands that return nothing) or the error
// text the page shows unchanged. Engine failures answer with their display text.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/command.h"
#include "engine/core/engine_error.h"
#include "engine/core/json_write.h"

namespace vyk::app {

// The answer of a command that returns nothing.
inline CommandResult done() {
  return CommandResult(nlohmann::json(nullptr));
}
inline CommandResult fail(std::string text) {
  return CommandResult(std::move(text));
}

// A record in the JSON form the pages read (the record's own writer, so the page sees exactly
// what the state files hold).
template <class T>
nlohmann::json page_json(const T& record) {
  return nlohmann::json::parse(json::to_json(record));
}

// An engine operation's outcome as an answer: null or its value's page form on success, the
// error's display text on failure.
inline CommandResult answer(const Result<void>& r) {
  return r.ok() ? done() : fail(r.error().to_string());
}
template <class T>
CommandResult answer(const Result<T>& r) {
  return r.ok() ? CommandResult(page_json(r.value())) : fail(r.error().to_string());
}

}  // namespace vyk::app
