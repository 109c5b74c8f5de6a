#pragma once
// What the fuzz targets share: a property that fails ends the run as a crash, which libFuzzer keeps
// as the input that shows it, and a reader's logging is silenced (a line per bad input would cost
// more than the reading).

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vyk::fuzz {

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vyk::fuzz

// Checked in every build of a target (assert is compiled out of release builds).
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::vyk::fuzz::property_failed(#condition, __FILE__, __LINE__))
