#pragma once
// Finding the elements of one large array in a JSON text without parsing them, so that they can
// be parsed apart (in parallel, or one at a time). Only strings and brackets are looked at; the
// elements and the text around the array are left for the strict parser, which is what makes a
// fault anywhere still a fault.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vyk::json {

struct ArrayElements {
  std::size_t open = 0;   // offset of the array's '['
  std::size_t close = 0;  // offset of its ']'
  std::vector<std::string_view> elements;
  // How deeply the elements nest: 1 for an element that holds no container.
  std::size_t depth = 0;
};

// The elements of the array that is the value of the first member named `key` of the root object
// of `text`; none when the text is not plainly such an object (a root that is not an object, the
// key written with escapes, a first such member that is not an array, anything but white space and
// one comma between elements, a string or bracket that does not end).
std::optional<ArrayElements> find_member_array(std::string_view text, std::string_view key);

}  // namespace vyk::json
