#pragma once
// Forward declarations of the JSON framework, for headers that only declare JSON forms. The
// error is complete (and small) so that callers can use a Result<T, json::Error> at once.

#include "engine/core/json_error.h"

namespace vyk::json {

class Value;
class Writer;

// The JSON strings of an enumeration, in the order of its values (see json_write.h):
//   template <> struct json::EnumNames<Color> {
//     static constexpr std::array<std::string_view, 2> names = {"red", "blue"};
//   };
template <class E>
struct EnumNames;

}  // namespace vyk::json
