#pragma once
// Forward declarations of the JSON framework, for headers that only declare JSON forms.

namespace vyk::json {

class Value;
class Error;
class Writer;

// The JSON strings of an enumeration, in the order of its values (see json_write.h):
//   template <> struct json::EnumNames<Color> {
//     static constexpr std::array<std::string_view, 2> names = {"red", "blue"};
//   };
template <class E>
struct EnumNames;

}  // namespace vyk::json
