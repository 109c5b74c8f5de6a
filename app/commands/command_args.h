#pragma once
// How a command reads its arguments from the page's argument object: one reader per JSON type of
// the command table, each naming the key it reads.
//
// A reader gives the value or the reason it could not (the strict JSON reader's message, or
// "missing value"); the table turns the first failure into `invalid_argument_text` and never
// enters the body. Arguments whose type allows null (`text_or_null`, `id_or_null`) are none when
// the key is absent or null; `any` takes an absent key as null and `pairs_or_null` as an empty
// list; every other argument is required and never null. Two readers take nothing from the
// object: `window` (the label of the calling window, which the shell knows from the web view, never
// from the page) and `stop_token` (cancelled when the table stops or the calling window closes,
// for task bodies that wait).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/cancellation.h"
#include "engine/core/json_read.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"

namespace vyk::app {

// What a reader reads from: the request's argument object and what the request itself carries.
struct ArgSource {
  const nlohmann::json& args;
  const std::string& window;
  const CancellationToken& stop;
};

// Why a reader could not give its value (the reader's own message).
struct ArgError {
  std::string message;
};

template <class T>
struct Arg {
  using type = T;
  // The argument's key; empty for what comes from the request itself.
  std::string key;
  std::function<Result<T, ArgError>(const ArgSource&)> read;
};

// The one wording of an argument the body never saw: the key, the command and the reader's
// message.
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view message);

namespace arg {

namespace detail {

// The value under `key`, or nullptr when the key is absent.
const nlohmann::json* find(const nlohmann::json& args, std::string_view key);

// Reads `v` by the strict rules as a T; the message is the reader's, with the place inside the
// value when the fault lies deeper ("[2]: invalid type: ...").
template <class T>
Result<T, ArgError> convert(const nlohmann::json& v) {
  auto r = json::read_as<T>(json::from_nlohmann(v));
  if (!r.ok()) return ArgError{r.error().to_string()};
  return std::move(r).value();
}

// A required argument of type T.
template <class T>
Arg<T> required(std::string key) {
  return {key, [key](const ArgSource& s) -> Result<T, ArgError> {
            const nlohmann::json* v = find(s.args, key);
            if (!v) return ArgError{"missing value"};
            return convert<T>(*v);
          }};
}

// An argument that is none when absent or null.
template <class T>
Arg<std::optional<T>> nullable(std::string key) {
  return {key, [key](const ArgSource& s) -> Result<std::optional<T>, ArgError> {
            const nlohmann::json* v = find(s.args, key);
            if (!v) return std::optional<T>{};
            return convert<std::optional<T>>(*v);
          }};
}

}  // namespace detail

// A download id or a queue id: an unsigned 64-bit integer.
inline Arg<std::uint64_t> id(std::string key) {
  return detail::required<std::uint64_t>(key);
}
inline Arg<std::optional<std::uint64_t>> id_or_null(std::string key) {
  return detail::nullable<std::uint64_t>(key);
}
// An array of ids; may be empty.
inline Arg<std::vector<std::uint64_t>> ids(std::string key) {
  return detail::required<std::vector<std::uint64_t>>(key);
}
inline Arg<std::string> text(std::string key) {
  return detail::required<std::string>(key);
}
inline Arg<std::optional<std::string>> text_or_null(std::string key) {
  return detail::nullable<std::string>(key);
}
inline Arg<bool> flag(std::string key) {
  return detail::required<bool>(key);
}
// An array of integers 0 to 255.
inline Arg<std::vector<std::uint8_t>> bytes(std::string key) {
  return detail::required<std::vector<std::uint8_t>>(key);
}
inline Arg<std::uint32_t> u32(std::string key) {
  return detail::required<std::uint32_t>(key);
}
inline Arg<std::int32_t> i32(std::string key) {
  return detail::required<std::int32_t>(key);
}
// An array of [name, value] pairs of strings.
inline Arg<std::vector<HeaderPair>> pairs(std::string key) {
  return detail::required<std::vector<HeaderPair>>(key);
}
// Pairs, where an absent key or null means an empty list.
Arg<std::vector<HeaderPair>> pairs_or_null(std::string key);
// An object whose values are all strings (by key).
Arg<std::map<std::string, std::string>> text_map(std::string key);
// A record as its own JSON reader reads it (object or positional array).
template <class Record>
Arg<Record> object(std::string key) {
  return detail::required<Record>(key);
}
// Any JSON value; an absent key is null.
Arg<nlohmann::json> any(std::string key);

// The label of the window whose page sent the request.
Arg<std::string> window();
// Cancelled when the table stops (the program exits) and, for a task, when the window that sent
// the request closes; task bodies that wait take it.
Arg<CancellationToken> stop_token();

}  // namespace arg

// The readers of one command, in the order they are read.
template <class... T>
std::tuple<Arg<T>...> args(Arg<T>... readers) {
  return {std::move(readers)...};
}

}  // namespace vyk::app
