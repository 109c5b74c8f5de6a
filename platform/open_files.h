#pragma once
// The number of files the process may hold open at once.
//
// A desktop session usually starts programs with a soft limit of 1,024 descriptors and a hard
// limit far above it. Each running download holds a few (its connections, its part file, a
// handle per connection), so hundreds of downloads at once would run out at the soft limit.
// The soft limit is raised to the hard one at start; what runs out beyond that is waited out by
// the downloads themselves (EngineError::is_out_of_descriptors).

#include <cstdint>

namespace vyk::platform {

struct OpenFileLimit {
  std::uint64_t before = 0;  // the soft limit found at start
  std::uint64_t now = 0;     // the soft limit after the raise (RLIM_INFINITY as the largest value)
};

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard limit. A limit the system
// refuses to raise stays as it was. Call once, first thing in main: the limit is the process's,
// and programs we start inherit it.
OpenFileLimit raise_open_file_limit();

}  // namespace vyk::platform
