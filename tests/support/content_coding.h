#pragma once
// Bodies compressed as a server sends them under Content-Encoding, for tests of clients that must
// notice or undo it: "gzip" (RFC 1952), "deflate" (the zlib format of RFC 1950, as HTTP means it)
// and "br" (Brotli).

#include <string>
#include <string_view>

namespace vyk::test {

// `data` in the named coding; throws for a coding it does not know.
std::string encode_content(std::string_view data, std::string_view coding);

}  // namespace vyk::test
