#pragma once
// The texts of the whole-file write's refusals, in the system's own style ("Is a directory"), so
// that a caller shows them as it shows the system's texts.

#include <string_view>

namespace vyk::file_texts {

// What stands at a path that is not a regular file. A folder gives the system's own text
// ("Is a directory").
inline constexpr std::string_view kFolder = "a folder";
inline constexpr std::string_view kFifo = "a named pipe (FIFO)";
inline constexpr std::string_view kCharacterDevice = "a character device";
inline constexpr std::string_view kBlockDevice = "a block device";
inline constexpr std::string_view kSocket = "a socket";
inline constexpr std::string_view kSomethingElse = "neither a file nor a folder";
inline constexpr std::string_view kLink = "a symbolic link";

// A warning (vyk_engine::fsutil): a file of the program's own that is not one (open_own_file):
// the path, what it is, and where it was moved.
inline constexpr const char* kSetAsideText = "{} is {}, not a file of this program: moved it to {}";

// The path itself is such a thing: what it is.
inline constexpr const char* kIsNotRegular = "Is {}, not a regular file";
// A link at the path leads to such a thing: where it leads, and what that is.
inline constexpr const char* kLeadsToNotRegular = "Leads to {}, {}, not a regular file";
// What stood at the path changed while the file was written (a link put there or taken away).
inline constexpr std::string_view kChangedMeanwhile =
    "Changed while the file was written (something else was put at its name); try again";
// A regular file with other names, which a new file put in its place would not carry.
inline constexpr std::string_view kHasOtherNames =
    "Has other names (hard links), which would keep the old content; choose another file";

}  // namespace vyk::file_texts
