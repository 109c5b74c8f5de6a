#pragma once
// The failures of the transfer engine that have a text of their own (the display text of `Other`),
// in one place so tests compare them exactly. None of them is worth a retry: the same server gives
// the same answer again.

#include <string_view>

namespace vyk::transfer_texts {

// A response head beyond what the client takes (one line of over 100 KB, or the head over 300 KB).
inline constexpr std::string_view kHeadersTooLarge = "the server's response headers are too large";
// More redirects in a row than the client follows (a loop, as a rule).
inline constexpr std::string_view kTooManyRedirects =
    "the server redirects more than 16 times in a row";

}  // namespace vyk::transfer_texts
