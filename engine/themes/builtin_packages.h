#pragma once
// The theme packages carried in the program, in package order: "carbon", then "classic". Their
// bytes are embedded at build time (CMakeLists.txt); each build of this library carries the
// packages made for its own keys.

#include <cstdint>
#include <span>

namespace vyk::themes {

std::span<const std::span<const std::uint8_t>> builtin_packages();

}  // namespace vyk::themes
